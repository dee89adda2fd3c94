// The agent runner's lint, a step of the build (runner/CMakeLists.txt), with
// the page's tools (web/node_modules): JavaScript's recommended rules with
// Node's globals, and the page's own rule that no failure is swallowed.
import js from '../web/node_modules/@eslint/js/src/index.js';
import globals from '../web/node_modules/globals/index.js';
import quorvane from '../web/eslint/rules.mjs';

export default [
  {
    files: ['src/**/*.mjs', 'test/**/*.mjs'],
    languageOptions: { ecmaVersion: 2023, sourceType: 'module', globals: { ...globals.node } },
    plugins: { quorvane },
    linterOptions: { reportUnusedDisableDirectives: 'error' },
    rules: {
      ...js.configs.recommended.rules,
      'quorvane/no-silent-catch': 'error',
    },
  },
];
