// The page's lint, a step of the build (web/CMakeLists.txt): the rules the
// code's own disable-comments name, React's rules of hooks, and the page's
// own rules (eslint/rules.mjs): no silent failure, stores written only by
// their owners. TypeScript is read by Babel's parser (syntax only; tsc checks
// the types).
import babelParser from '@babel/eslint-parser';
import reactHooks from 'eslint-plugin-react-hooks';
import quorvane from './eslint/rules.mjs';

const parserFor = (tsx) => ({
  parser: babelParser,
  parserOptions: {
    requireConfigFile: false,
    babelOptions: {
      babelrc: false,
      configFile: false,
      presets: [['@babel/preset-typescript', { isTSX: tsx, allExtensions: true }]],
    },
  },
});

const rules = {
  'no-control-regex': 'error',
  'react-hooks/rules-of-hooks': 'error',
  'react-hooks/exhaustive-deps': 'error',
  'quorvane/no-silent-catch': 'error',
  'quorvane/own-store-writes': 'error',
};

export default [
  {
    files: ['src/**/*.ts'],
    languageOptions: { ecmaVersion: 2023, sourceType: 'module', ...parserFor(false) },
    plugins: { 'react-hooks': reactHooks, quorvane },
    linterOptions: { reportUnusedDisableDirectives: 'error' },
    rules,
  },
  {
    files: ['src/**/*.tsx'],
    languageOptions: { ecmaVersion: 2023, sourceType: 'module', ...parserFor(true) },
    plugins: { 'react-hooks': reactHooks, quorvane },
    linterOptions: { reportUnusedDisableDirectives: 'error' },
    rules,
  },
];
