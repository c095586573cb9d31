import { describe, expect, it } from 'vitest';
import { extractWebHost, getScheme, isWebUrl, registrableDomain, PSL_RULE_COUNT } from '.';
import { punycodeDecode, punycodeEncode } from './punycode';

type Expect = [host: string, etld1: string | null, publicSuffix: string | null, isIp: boolean];
const EMPTY: Expect = ['', null, null, false];

const CASES: [name: string, input: unknown, expected: Expect][] = [
  ['plain host', 'www.example.com', ['www.example.com', 'example.com', 'com', false]],
  [
    'whole address, case and port',
    'https://Shop.Example.CO.UK:443/x?y#z',
    ['shop.example.co.uk', 'example.co.uk', 'co.uk', false],
  ],
  [
    'user information: the part after the last at sign',
    'https://a@b:c@evil.example.org/x',
    ['evil.example.org', 'example.org', 'org', false],
  ],
  ['one trailing dot', 'www.example.com.', ['www.example.com', 'example.com', 'com', false]],
  ['two dots in a row', 'www..example.com', EMPTY],
  ['two trailing dots', 'example.com..', EMPTY],
  ['host is a public suffix', 'co.uk', ['co.uk', null, 'co.uk', false]],
  ['private-section rule', 'user.github.io', ['user.github.io', 'user.github.io', 'github.io', false]],
  ['wildcard', 'foo.kawasaki.jp', ['foo.kawasaki.jp', null, 'foo.kawasaki.jp', false]],
  ['exception', 'city.kawasaki.jp', ['city.kawasaki.jp', 'city.kawasaki.jp', 'kawasaki.jp', false]],
  ['under an exception', 'www.city.kawasaki.jp', ['www.city.kawasaki.jp', 'city.kawasaki.jp', 'kawasaki.jp', false]],
  ['wildcard at top level', 'abc.ck', ['abc.ck', null, 'abc.ck', false]],
  ['exception at top level', 'www.ck', ['www.ck', 'www.ck', 'ck', false]],
  ['below a wildcard', 'x.abc.ck', ['x.abc.ck', 'x.abc.ck', 'abc.ck', false]],
  ['single label', 'localhost', ['localhost', null, 'localhost', false]],
  ['default rule', 'example.unknowntld', ['example.unknowntld', 'example.unknowntld', 'unknowntld', false]],
  ['IPv4', '192.168.0.1', ['192.168.0.1', null, null, true]],
  ['IPv4 out of range still an IP form', '10.0.0.300', ['10.0.0.300', null, null, true]],
  ['hex IP form', '0x1f', ['0x1f', null, null, true]],
  ['hex prefix alone', 'a.0x', ['a.0x', null, null, true]],
  ['IPv6 loopback', '[::1]', ['[::1]', null, null, true]],
  ['IPv6 with a port', 'http://[::1]:8080/x', ['[::1]', null, null, true]],
  ['IPv6 mapped IPv4', '[::ffff:127.0.0.1]', ['[::ffff:127.0.0.1]', null, null, true]],
  ['IPv6 with letters beyond f', '[::g1]', EMPTY],
  ['bracket without colon', '[1234]', EMPTY],
  ['unclosed bracket', 'http://[::1/x', EMPTY],
  ['IDN lower case', 'bücher.de', ['xn--bcher-kva.de', 'xn--bcher-kva.de', 'de', false]],
  ['IDN upper case', 'BÜCHER.DE', ['xn--bcher-kva.de', 'xn--bcher-kva.de', 'de', false]],
  ['IDN already encoded', 'https://xn--bcher-kva.de/', ['xn--bcher-kva.de', 'xn--bcher-kva.de', 'de', false]],
  ['full-width letters and full stop', 'ｅｘａｍｐｌｅ．ｃｏｍ', ['example.com', 'example.com', 'com', false]],
  ['ideographic full stop', 'example。com', ['example.com', 'example.com', 'com', false]],
  ['IDN public suffix rule', 'shop.公司.cn', ['shop.xn--55qx5d.cn', 'shop.xn--55qx5d.cn', 'xn--55qx5d.cn', false]],
  ['zero-width space', 'exa\u200bmple.com', EMPTY],
  ['soft hyphen', 'exam\u00adple.com', EMPTY],
  ['bidi override', 'example\u202e.com', EMPTY],
  ['space inside', 'exa mple.com', EMPTY],
  ['no-break space', 'example.com\u00a0x', EMPTY],
  ['backslash', 'https://evil.example\\@good.example.com', EMPTY],
  ['control character', 'exa\u0001mple.com', EMPTY],
  ['ftp address', 'ftp://example.com', EMPTY],
  ['mail-to address', 'mailto:someone@example.com', EMPTY],
  ['telephone address', 'tel:+15551234', EMPTY],
  ['javascript address', 'javascript:alert(1)', EMPTY],
  ['user and password without a scheme', 'user:pass@example.com', EMPTY],
  ['host with a port', 'example.com:8080', ['example.com', 'example.com', 'com', false]],
  ['host with a port and a path', 'example.com:8080/a', ['example.com', 'example.com', 'com', false]],
  ['localhost with a port', 'localhost:3000', ['localhost', null, 'localhost', false]],
  ['underscore label', 'a_b.example.com', ['a_b.example.com', 'example.com', 'com', false]],
  ['hyphens at the ends', '-foo-.example.com', ['-foo-.example.com', 'example.com', 'com', false]],
  ['label of 63', `${'a'.repeat(63)}.com`, [`${'a'.repeat(63)}.com`, `${'a'.repeat(63)}.com`, 'com', false]],
  ['label of 64', `${'a'.repeat(64)}.com`, EMPTY],
  ['host of 253', `${'a.'.repeat(125)}com`, [`${'a.'.repeat(125)}com`, 'a.com', 'com', false]],
  ['host of 254', `${'a.'.repeat(125)}xcom`, EMPTY],
  ['label with a plus', 'a+b.example.com', EMPTY],
  ['fake punycode that decodes to ASCII', 'xn--abc-.com', EMPTY],
  ['malformed punycode', 'xn--zz9999999.com', EMPTY],
  ['punycode in upper case', 'XN--BCHER-KVA.de', ['xn--bcher-kva.de', 'xn--bcher-kva.de', 'de', false]],
  ['punycode hiding an invisible character', `xn--${punycodeEncode('a\u200bü')}.com`, EMPTY],
  ['empty text', '', EMPTY],
  ['only spaces', '   ', EMPTY],
  ['trimmed around', '  example.com  ', ['example.com', 'example.com', 'com', false]],
  ['address with nothing before the path', 'https:///path', EMPTY],
  ['not a text', 42, EMPTY],
  ['null', null, EMPTY],
];

describe('registrableDomain', () => {
  it.each(CASES)('%s', (_name, input, [host, etld1, publicSuffix, isIp]) => {
    expect(registrableDomain(input)).toEqual({ host, etld1, publicSuffix, isIp });
  });

  it('ships a rule set of a plausible size', () => {
    expect(PSL_RULE_COUNT).toBeGreaterThan(9000);
  });
});

describe('address parsers', () => {
  it.each([
    ['HTTPS://x', 'https', true],
    ['ftp://x', 'ftp', false],
    ['example.com', null, true],
    ['mailto:a@b', null, true],
    ['1http://x', null, true],
  ] as const)('scheme of %s', (text, scheme, web) => {
    expect(getScheme(text)).toBe(scheme);
    expect(isWebUrl(text)).toBe(web);
  });

  it.each([
    ['https://User:pw@Host.Example:8443/p?q#f', 'host.example'],
    ['host.example?q=a@b', 'host.example'],
    ['http://[::1]:80/', '[::1]'],
    ['https://', ''],
    ['a@b@c.example/x', 'c.example'],
  ])('host of %s', (text, host) => {
    expect(extractWebHost(text)).toBe(host);
  });
});

describe('punycode', () => {
  it.each([
    ['bücher', 'bcher-kva'],
    ['münchen', 'mnchen-3ya'],
    ['公司', '55qx5d'],
    ['ü', 'tda'],
  ])('%s <-> %s', (unicode, encoded) => {
    expect(punycodeEncode(unicode)).toBe(encoded);
    expect(punycodeDecode(encoded)).toBe(unicode);
  });
});
