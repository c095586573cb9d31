export { SCHEME_RE, getScheme, isWebUrl, extractWebHost } from './webAddress';
export { registrableDomain, type DomainInfo } from './registrableDomain';
export { PSL_VERSION, PSL_COMMIT, PSL_RULE_COUNT } from './pslRules';
