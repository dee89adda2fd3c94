// Application → Theme: the theme sections of Settings side by side in one surface.
import { useState } from 'react';
import type { Channel } from '../../services/app';
import { SETTINGS_SECTIONS } from '../../services/settingsSections';
import { SECTION_PAGES } from '../settings/pages';
import { SurfaceTabs } from './SurfaceTabs';
import '../../ui/settings.css';

const THEME_SECTIONS = SETTINGS_SECTIONS.filter((s) => s.group === 'Theme' && SECTION_PAGES[s.label]);

export function ThemeSurface(_props: { channel: Channel }) {
  const [active, setActive] = useState(THEME_SECTIONS[0]!.label);
  const section = THEME_SECTIONS.find((s) => s.label === active)!;
  const Page = SECTION_PAGES[section.label]!;
  return (
    <div className="surface-page" aria-label="Theme">
      <h2>Theme</h2>
      <p className="settings-description">{section.description}</p>
      <SurfaceTabs label="Theme sections" tabs={THEME_SECTIONS.map((s) => s.label)} active={active} choose={setActive} />
      <Page tab={null} />
    </div>
  );
}
