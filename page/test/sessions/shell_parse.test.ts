import { describe, expect, it } from 'vitest';
import { classify, extractRecipe, joinPath, normalisePath, parse, simpleCommands } from '../../src/sessions/shell_parse';
import { commandFolder, projectRoot } from '../../src/sessions/process_catalog';

describe('shell-line classifier', () => {
  it.each([
    ['cd web && npm run dev', 'run'],
    ['npm install', 'other'],
    ['npm test', 'test'],
    ['npx vitest run', 'test'],
    ['yarn dlx vite', 'run'],
    ['cargo b --release', 'build'],
    ['cargo +nightly t', 'test'],
    ['dotnet watch', 'run'],
    ['NODE_ENV=production npm run build', 'build'],
    ['time NODE_ENV=production npm run build', 'other'],
    ['npm run lint:fix', 'build'],
    ['npm run linter', 'other'],
    ['echo "a; b" && make', 'other'],
    ['make', 'build'],
    ['env FOO=1 pytest -x', 'test'],
    ['nohup npm start', 'run'],
    ['deno task dev', 'run'],
    ['deno test', 'test'],
    ['pnpm run --silent build', 'run'],
    ['bundle exec rspec', 'other'],
    ['bundle exec jest', 'test'],
    ['next build', 'build'],
    ['next', 'run'],
    ['docker compose up -d', 'run'],
    ['claude', 'other'],
    ['vim package.json', 'other'],
    ['/usr/bin/make all', 'build'],
    ['', 'other'],
    ['   ', 'other'],
    ['git log', 'other'],
    ['(cd app && cargo build)', 'build'],
  ])('%s → %s', (line, kind) => expect(classify(line)).toBe(kind));
});

describe('shell-line parser', () => {
  it('keeps a quoted separator inside its word and cuts at the real ones', () => {
    const s = parse('echo "a; b" && make');
    expect(s.items).toHaveLength(1);
    expect(s.items[0].rest.map((r) => r.op)).toEqual(['&&']);
    expect(simpleCommands(s).map((c) => c.argv)).toEqual([['echo', 'a; b'], ['make']]);
  });

  it('reads redirections, assignments, background items, comments and unterminated quotes', () => {
    const s = parse('A=1 B="x y" cc -o out 2>&1 >log & tail -f "unterminated # still quoted');
    expect(s.items.map((i) => i.background)).toEqual([true, false]);
    const [first, second] = simpleCommands(s);
    expect(first.assignments).toEqual([{ name: 'A', value: '1' }, { name: 'B', value: 'x y' }]);
    expect(first.argv).toEqual(['cc', '-o', 'out']);
    expect(first.redirects).toEqual([{ op: '2>&1' }, { op: '>', target: 'log' }]);
    expect(second.argv).toEqual(['tail', '-f', 'unterminated # still quoted']);
    expect(simpleCommands(parse('make # && rm -rf /')).map((c) => c.argv)).toEqual([['make']]);
    expect(simpleCommands(parse("echo a\\ b 'it''s' x&>y")).map((c) => c.argv)).toEqual([['echo', 'a b', 'its', 'x&>y']]);
    expect(simpleCommands(parse('ls | grep x || true')).map((c) => c.argv[0])).toEqual(['ls', 'grep', 'true']);
  });
});

describe('recipes and folders', () => {
  it.each([
    ['cd web && npm run dev', { display: 'npm run dev', cwdHint: 'web' }],
    ['echo "a; b" && make', { display: 'make' }],
    ['# cd app && make', { display: 'make', cwdHint: 'app' }],
    ['(cd sub && make) && npm  run   build', { display: 'npm run build' }],
    ['(cd sub && make)', { display: 'make', cwdHint: 'sub' }],
    ['ls -la', undefined],
  ])('%s', (line, want) => {
    const r = extractRecipe(line);
    if (want === undefined) expect(r).toBeUndefined();
    else expect(r).toEqual({ raw: line.trim(), ...want });
  });

  it.each([
    ['/a/b/../c/./d/', '/a/c/d'],
    ['/', '/'],
    ['../x', 'x'],
    ['a/..', '.'],
  ])('normalises %s', (p, want) => expect(normalisePath(p)).toBe(want));

  it.each([
    ['/w/app', 'app', '/w/app'],
    ['/w', 'web', '/w/web'],
    ['/w/app', '../lib', '/w/lib'],
    ['/w/a/b', 'a/b/c', '/w/a/b/c'],
  ])('joins %s and %s', (base, rel, want) => expect(joinPath(base, rel)).toBe(want));

  it('finds the command folder and project root', () => {
    expect(commandFolder({ cwdHint: 'web' }, '/repo', null)).toBe('/repo/web');
    expect(commandFolder({ cwdHint: '/abs/x/' }, '/repo', null)).toBe('/abs/x');
    expect(commandFolder({}, '', { root: '/g/' })).toBe('/g');
    expect(projectRoot('/repo/apps/web', '/repo', { root: '/repo' })).toBe('/repo');
    expect(projectRoot('/repo/apps/web', '/repo', null)).toBe('/repo');
    expect(projectRoot('/elsewhere', '/repo', { root: '/repo' })).toBe('/elsewhere');
    expect(projectRoot('/repo/pkg', '/repo', { root: '/repo/' })).toBe('/repo');
    expect(projectRoot('', '', null)).toBeUndefined();
  });
});
