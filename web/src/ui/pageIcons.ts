// Where the page's bundled icons live, and which one a folder or a file gets.

/** Folder names with an icon of their own; every other folder gets "_default". */
export const FOLDER_ICON_NAMES = new Set([
  'src',
  'config',
  'core',
  'modules',
  'models',
  'services',
  'hooks',
  'utils',
  'helpers',
  'shared',
  'assets',
  'images',
  'layout',
  'auth',
  'api',
  'routes',
  'router',
  'components',
  'context',
  'providers',
  'interfaces',
  'constants',
  'middleware',
  'db',
  'database',
  'store',
  'actions',
  'reducers',
  'effects',
  'fonts',
  'i18n',
  'docker',
  'build',
  'target',
  'docs',
  'graphql',
  'styles',
  'sass',
  'css',
  'app',
  'node_modules',
]);

export const PROJECT_ROOT_ICON = '/icons/project-root.svg';
export const FILE_ICON = '/icons/file-code.svg';

const LANGUAGE_ICONS: Record<string, string> = {
  rust: 'rust-original',
  typescript: 'typescript-original',
  tsx: 'typescript-original',
  javascript: 'javascript-original',
  jsx: 'javascript-original',
  python: 'python-original',
  go: 'go-original',
  c: 'c-original',
  cpp: 'cplusplus-plain',
  csharp: 'csharp-plain',
  html: 'html5-original',
  css: 'css3-original',
};

export function folderIconPath(name: string): string {
  const lower = name.toLowerCase();
  return `/icons/folders/${FOLDER_ICON_NAMES.has(lower) ? lower : '_default'}.svg`;
}

export function fileIconPath(language: string | null | undefined): string {
  const icon = language ? LANGUAGE_ICONS[language] : undefined;
  return icon ? `/icons/${icon}.svg` : FILE_ICON;
}
