// Which page each settings section shows. A section without an entry lists the
// preferences under its key prefixes.
import type { ComponentType } from 'react';
import { ThemePresets } from './theme/ThemePresets';
import { BackgroundSettings, SectionCssSettings } from './theme/ThemeSections';
import { PluginSettings } from '../shell/PluginSettings';
import { ModelsSettings } from './ModelsSettings';
import { PrivacySettings } from './PrivacySettings';
import { KeybindingsSettings } from './KeybindingsSettings';
import { ProjectSettings } from './ProjectSettings';
import { ToolsSettings } from './ToolsSettings';
import { McpSettings } from './McpSettings';
import { InstructionsSettings } from './InstructionsSettings';
import { SpeechSettings } from './SpeechSettings';
import { ColoursSettings, GlassSettings, TypographySettings, VisualSettings, WallpaperSettings } from './ThemeTokenSettings';

export interface SectionPageProps {
  /** the section's tab in front, or null for a section without tabs */
  tab: string | null;
}

export const SECTION_PAGES: Partial<Record<string, ComponentType<SectionPageProps>>> = {
  Keybindings: KeybindingsSettings,
  Privacy: PrivacySettings,
  Project: ProjectSettings,
  Plugins: PluginSettings,
  Models: ModelsSettings,
  Tools: ToolsSettings,
  'MCP Servers': McpSettings,
  Instructions: InstructionsSettings,
  Presets: ThemePresets,
  Colours: ColoursSettings,
  Typography: TypographySettings,
  Glass: GlassSettings,
  Visual: VisualSettings,
  Wallpaper: WallpaperSettings,
  Background: BackgroundSettings,
  'Section CSS': SectionCssSettings,
};

/** Pages of single tabs ("Section/Tab"); a tab without one lists its section's preferences. */
export const TAB_PAGES: Partial<Record<string, ComponentType<SectionPageProps>>> = {
  'Studio/Speech': SpeechSettings,
};
