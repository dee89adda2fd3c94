// The built-in presets' colours. Every preset carries its own code colours,
// so code, terminal and graph text stay readable (4.5:1 or more) on its
// surfaces: a light preset with the dark presets' code colours cannot be read.
// The faint text (hints, group headings, inactive panel tabs) is 4.5:1 or more
// on every ground it is shown on, and the muted text stays a step above it.

const CODE_ON_DARK: Record<string, string> = {
  '--code-keyword': '#c099ff',
  '--code-string': '#a8d38b',
  '--code-number': '#ff9e64',
  '--code-comment': '#8a91ad',
  '--code-function': '#82aaff',
  '--code-type': '#65bcff',
  '--code-property': '#86e1fc',
  '--code-punctuation': '#a9b1d6',
  '--code-variable': '#c8d3f5',
};

const CODE_ON_LIGHT: Record<string, string> = {
  '--code-keyword': '#7a3eb8',
  '--code-string': '#2f6f1f',
  '--code-number': '#a34a0a',
  '--code-comment': '#5f6472',
  '--code-function': '#1f5fbf',
  '--code-type': '#0b6a8a',
  '--code-property': '#0a6c78',
  '--code-punctuation': '#4a4f5e',
  '--code-variable': '#1d2433',
};

const NATIVE: Record<string, string> = {
  '--theme-bg': '#131313',
  '--theme-surface': '#131313',
  '--theme-panel': '#181818',
  '--theme-panel-raised': '#1f1f1f',
  '--theme-hover': '#242424',
  '--theme-border': '#2a2a2a',
  '--theme-border-strong': '#363636',
  '--theme-text': '#e6e6e6',
  '--theme-text-muted': '#9e9e9e',
  '--theme-text-faint': '#888888',
  '--theme-accent': '#7aa2f7',
  '--theme-success': '#7fc48b',
  '--theme-warning': '#e0af68',
  '--theme-error': '#f7768e',
  ...CODE_ON_DARK,
};

export const PRESET_COLOURS: { id: string; label: string; vars: Record<string, string> }[] = [
  { id: 'quorvane-native', label: 'Quorvane Native', vars: NATIVE },
  {
    id: 'graphite',
    label: 'Graphite',
    vars: {
      ...NATIVE,
      '--theme-bg': '#16181d',
      '--theme-surface': '#16181d',
      '--theme-panel': '#1b1e24',
      '--theme-panel-raised': '#22262e',
      '--theme-hover': '#2a2f38',
      '--theme-border': '#2c313a',
      '--theme-border-strong': '#3a404b',
      '--theme-text-muted': '#a6a6a6',
      '--theme-text-faint': '#8e8e8e',
      '--theme-accent': '#8fbcbb',
    },
  },
  {
    id: 'ember',
    label: 'Ember',
    vars: {
      ...NATIVE,
      '--theme-bg': '#1a1512',
      '--theme-surface': '#1a1512',
      '--theme-panel': '#1f1915',
      '--theme-panel-raised': '#27201b',
      '--theme-hover': '#2f2620',
      '--theme-border': '#342a23',
      '--theme-border-strong': '#43362c',
      '--theme-text-faint': '#8a8a8a',
      '--theme-accent': '#e8a66b',
    },
  },
  {
    id: 'daylight',
    label: 'Daylight',
    vars: {
      '--theme-bg': '#f6f6f4',
      '--theme-surface': '#f6f6f4',
      '--theme-panel': '#efefec',
      '--theme-panel-raised': '#ffffff',
      '--theme-hover': '#e4e4e0',
      '--theme-border': '#dcdcd7',
      '--theme-border-strong': '#c9c9c3',
      '--theme-text': '#1d1d1f',
      '--theme-text-muted': '#5d5d63',
      '--theme-text-faint': '#69696f',
      '--theme-accent': '#3b6fd8',
      '--theme-success': '#2f8a4a',
      '--theme-warning': '#a86a12',
      '--theme-error': '#c7354f',
      ...CODE_ON_LIGHT,
    },
  },
];
