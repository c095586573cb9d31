// The page's folders import one way only, and no two files or folders import each other.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, posix, relative } from 'node:path';
import ts from 'typescript';
import { describe, expect, it } from 'vitest';

const SRC = join(__dirname, '..', 'src');

/**
 * What each entry of src/ sits on, lowest first; it may import those and everything they may import.
 * Two stacks: data (crypto, bridge, db, then the features over the database) and view (ui primitives,
 * then the themed controls); desktop/ holds the screens over both.
 */
const SITS_ON: Readonly<Record<string, readonly string[]>> = {
  generated: [], // configuration and icons written by tools/
  host: [], // the object the shell injects before any page script
  lib: [], // pure helpers: encodings, domains, platform
  crypto: ['lib'],
  bridge: ['crypto', 'host'], // the host's commands, events and files
  db: ['bridge'],
  backup: ['db'],
  sync: ['db'],
  directSync: ['db'],
  ui: ['generated'],
  theme: ['ui'],
  desktop: ['backup', 'sync', 'directSync', 'theme'],
  routes: ['desktop'],
  App: ['routes'],
  main: ['App'],
  testing: ['host'], // fakes and render helpers, for tests only
};

type Graph = Map<string, Set<string>>;

function sourceFiles(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return sourceFiles(path);
    return /\.tsx?$/.test(name) ? [path] : [];
  });
}

const RESOLVE_SUFFIXES = ['', '.ts', '.tsx', '/index.ts', '/index.tsx'];

/**
 * The page's own files each file of the code imports, as paths relative to src/ (packages are left out).
 * Tests beside the code are left out too: a test may reach across (a session test drives a screen's state
 * machine), and nothing imports a test, so no cycle runs through one.
 */
function importGraph(): Graph {
  const graph: Graph = new Map();
  for (const file of sourceFiles(SRC)) {
    const from = relative(SRC, file).split('\\').join('/');
    if (isTest(from)) continue;
    const targets = new Set<string>();
    const { importedFiles } = ts.preProcessFile(readFileSync(file, 'utf8'), true, true);
    for (const { fileName } of importedFiles) {
      if (!fileName.startsWith('.')) continue;
      const base = posix.normalize(posix.join(posix.dirname(from), fileName.replace(/\?.*$/, '')));
      const found = RESOLVE_SUFFIXES.map((s) => base + s).find((p) => {
        try {
          return statSync(join(SRC, p)).isFile();
        } catch {
          return false;
        }
      });
      if (found === undefined) throw new Error(`${from}: cannot resolve ${fileName}`);
      targets.add(found);
    }
    graph.set(from, targets);
  }
  return graph;
}

/** A file's entry of src/: its top folder, or its name without extension for a file at the top. */
function entryOf(path: string): string {
  const [first, ...rest] = path.split('/');
  return rest.length > 0 ? first! : first!.replace(/\..*$/, '');
}

function isTest(path: string): boolean {
  return /\.test\.tsx?$/.test(path);
}

function reachable(entry: string): Set<string> {
  const seen = new Set<string>([entry]);
  const todo = [entry];
  while (todo.length > 0) {
    for (const below of SITS_ON[todo.pop()!] ?? []) {
      if (!seen.has(below)) {
        seen.add(below);
        todo.push(below);
      }
    }
  }
  return seen;
}

/** The strongly connected parts of more than one node (Tarjan), each sorted. */
function cycles(graph: Graph): string[][] {
  const index = new Map<string, number>();
  const low = new Map<string, number>();
  const stack: string[] = [];
  const onStack = new Set<string>();
  const found: string[][] = [];
  const visit = (node: string) => {
    index.set(node, index.size);
    low.set(node, index.get(node)!);
    stack.push(node);
    onStack.add(node);
    for (const next of graph.get(node) ?? []) {
      if (!index.has(next)) {
        visit(next);
        low.set(node, Math.min(low.get(node)!, low.get(next)!));
      } else if (onStack.has(next)) {
        low.set(node, Math.min(low.get(node)!, index.get(next)!));
      }
    }
    if (low.get(node) === index.get(node)) {
      const part: string[] = [];
      let top: string;
      do {
        top = stack.pop()!;
        onStack.delete(top);
        part.push(top);
      } while (top !== node);
      if (part.length > 1) found.push(part.sort());
    }
  };
  for (const node of [...graph.keys()].sort()) if (!index.has(node)) visit(node);
  return found;
}

/**
 * For each folder, the graph of its children (subfolders and files): an import between two files links
 * the two children of their deepest common folder that hold them.
 */
function siblingGraphs(graph: Graph): Map<string, Graph> {
  const folders = new Map<string, Graph>();
  for (const [from, targets] of graph) {
    for (const to of targets) {
      const a = from.split('/');
      const b = to.split('/');
      let common = 0;
      while (common < a.length - 1 && common < b.length - 1 && a[common] === b[common]) common++;
      const folder = a.slice(0, common).join('/');
      const childA = a.slice(0, common + 1).join('/');
      const childB = b.slice(0, common + 1).join('/');
      if (childA === childB) continue;
      const siblings = folders.get(folder) ?? new Map<string, Set<string>>();
      folders.set(folder, siblings);
      const out = siblings.get(childA) ?? new Set<string>();
      siblings.set(childA, out);
      out.add(childB);
    }
  }
  return folders;
}

function backArrows(graph: Graph): string[] {
  const faults: string[] = [];
  for (const [from, targets] of graph) {
    const entry = entryOf(from);
    const allowed = reachable(entry);
    for (const to of targets) {
      if (!allowed.has(entryOf(to))) faults.push(`${from}: ${entry} may not import ${to}`);
    }
  }
  return faults;
}

function allCycles(graph: Graph): string[] {
  const found = [...cycles(graph), ...[...siblingGraphs(graph).values()].flatMap(cycles)].map((c) => c.join(' <-> '));
  return [...new Set(found)];
}

function graphOf(edges: Record<string, string[]>): Graph {
  return new Map(Object.entries(edges).map(([from, to]) => [from, new Set(to)]));
}

interface Case {
  name: string;
  edges: Record<string, string[]>;
  back: string[];
  cycles: string[];
}

describe('the layer check', () => {
  it.each<Case>([
    { name: 'a lower layer is fine', edges: { 'db/a.ts': ['bridge/b.ts'] }, back: [], cycles: [] },
    {
      name: 'a higher layer is a back-arrow',
      edges: { 'bridge/b.ts': ['db/a.ts'] },
      back: ['bridge/b.ts: bridge may not import db/a.ts'],
      cycles: [],
    },
    {
      name: 'a peer is a back-arrow',
      edges: { 'sync/a.ts': ['backup/b.ts'] },
      back: ['sync/a.ts: sync may not import backup/b.ts'],
      cycles: [],
    },
    {
      name: 'code may not use the test helpers',
      edges: { 'db/a.ts': ['testing/f.ts'] },
      back: ['db/a.ts: db may not import testing/f.ts'],
      cycles: [],
    },
    {
      name: 'two files that import each other',
      edges: { 'db/a.ts': ['db/b.ts'], 'db/b.ts': ['db/a.ts'] },
      back: [],
      cycles: ['db/a.ts <-> db/b.ts'],
    },
    {
      name: 'two folders that import each other through different files',
      edges: { 'desktop/x/a.ts': ['desktop/y/b.ts'], 'desktop/y/c.ts': ['desktop/x/d.ts'] },
      back: [],
      cycles: ['desktop/x <-> desktop/y'],
    },
  ])('$name', ({ edges, back, cycles: expected }) => {
    const graph = graphOf(edges);
    expect(backArrows(graph)).toEqual(back);
    expect(allCycles(graph)).toEqual(expected);
  });
});

describe('layers of the page', () => {
  const graph = importGraph();

  it('reads the imports of every file', () => {
    expect(graph.size).toBeGreaterThan(200);
    expect(graph.get('main.tsx')).toContain('App.tsx');
  });

  it('places every entry of src/ in the layers', () => {
    const unplaced = [...new Set([...graph.keys()].map(entryOf))].filter((e) => !(e in SITS_ON));
    expect(unplaced).toEqual([]);
  });

  it('has no import that runs back up a layer', () => {
    expect(backArrows(graph)).toEqual([]);
  });

  it('has no two files or folders that import each other', () => {
    expect(allCycles(graph)).toEqual([]);
  });
});
