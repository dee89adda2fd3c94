// The built-in test pages, by the name `?test=` gives: each shows one widget or
// editor of the interface alone. Their code loads only when one is asked for.
export const TEST_PAGES = [
  'colorpicker',
  'gradient',
  'sliders',
  'toggles',
  'provider-switch',
  'providers',
  'editor-filter',
  'paint',
  'three-d',
  'design',
  'code-editor',
  'task-form',
  'wallpaper',
  'framed-probe',
  'node-looks',
] as const;
