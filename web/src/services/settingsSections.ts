import { createStore } from 'zustand/vanilla';

// The settings sections: group, label, tabs and the line that says what each is for.
export interface SettingsSection {
  group: 'App' | 'Agent' | 'Theme';
  label: string;
  tabs?: string[];
  description: string;
  /** preference key prefixes listed on the section's page until it has its own controls */
  prefixes?: string[];
  /** for a section with tabs: the prefixes each tab lists */
  tabPrefixes?: Record<string, string[]>;
}

export const SETTINGS_SECTIONS: SettingsSection[] = [
  {
    group: 'App',
    label: 'Studio',
    tabs: ['General', 'Speech'],
    description: 'Global and Studio-wide settings.',
    prefixes: ['studio.', 'recorder.', 'panels.', 'speech.'],
    tabPrefixes: { General: ['studio.', 'recorder.', 'panels.'], Speech: ['speech.'] },
  },
  { group: 'App', label: 'Graph & Explorer', description: 'The 3D viewer and how the explorer drives it.', prefixes: ['graph3d.', 'explorer.'] },
  { group: 'App', label: 'Keybindings', description: 'Every app shortcut. Click one to record a new combo.' },
  { group: 'App', label: 'Privacy', description: 'What leaves this machine, and when; what memory and backup let go.' },
  { group: 'App', label: 'Project', description: 'Actions on the open project.' },
  { group: 'App', label: 'Plugins', description: 'What is installed, what each one adds to the IDE, and how to write your own.' },
  { group: 'Agent', label: 'Models', tabs: ['Providers', 'Custom Models'], description: 'Providers (chat, pictures and video), CLI agents, and custom endpoints.' },
  { group: 'Agent', label: 'Tools', tabs: ['Native Tools', 'Custom Tools'], description: 'What the agent may do: the native tools it starts with, and your own custom tools.' },
  { group: 'Agent', label: 'MCP Servers', description: 'Tool servers every model can reach through the Quorvane MCP host.' },
  { group: 'Agent', label: 'Instructions', description: 'The global instruction, project instructions, and slash commands.' },
  { group: 'Theme', label: 'Presets', description: 'Pick a palette; the whole IDE repaints live. Save your look under its own name.' },
  { group: 'Theme', label: 'Colours', description: 'The tokens the whole IDE is painted with.' },
  { group: 'Theme', label: 'Code', description: 'The file editor, and the colours of code shown anywhere else.', prefixes: ['editor.'] },
  { group: 'Theme', label: 'Typography', description: "The app's fonts and sizes." },
  { group: 'Theme', label: 'Glass', description: 'How much shows through, and how deep the frame looks.' },
  { group: 'Theme', label: 'Visual', description: 'How the agent shows itself: a presence that moves with its voice and its memories.' },
  { group: 'Theme', label: 'Wallpaper', description: 'What shows through the glass.' },
  { group: 'Theme', label: 'Background', description: 'A living wallpaper from a plugin, for any region of the IDE.' },
  { group: 'Theme', label: 'Section CSS', description: 'Write a real stylesheet for any region of the IDE. It bakes into the theme you save.' },
];

/** The section (and tab) Settings shows next: set when a place is opened from elsewhere. */
export const settingsFocus = createStore<{ section: string; tab: string | null; serial: number }>(() => ({ section: SETTINGS_SECTIONS[0]!.label, tab: null, serial: 0 }));

export function focusSettings(section: string, tab: string | null = null): void {
  settingsFocus.setState((s) => ({ section, tab, serial: s.serial + 1 }));
}
