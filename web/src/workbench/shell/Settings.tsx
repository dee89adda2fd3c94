import { useEffect, useState } from 'react';
import { drawnPanelSize, PANEL_WIDTH_KEYS, useApp } from '../../services/app';
import { showCard } from '../../services/cards';
import { useStore } from 'zustand';
import { SETTINGS_SECTIONS, settingsFocus, type SettingsSection } from '../../services/settingsSections';
import { SECTION_PAGES, TAB_PAGES } from '../settings/pages';
import { dropEditorFontSize, dropPreference, preferenceSchema, savePreference, usePreferenceStored, type PreferenceDefinition } from '../../services/preferences';
import { LoadView, loadedValue, useLoad, type Loaded } from '../../ui/load';
import { FONT_SIZE, LINE_WRAPPING, TAB_SIZE, useEditorSettings, useEditorSizeSet } from '../../services/editorSettings';

type PrefSchema = PreferenceDefinition;

/** Writes one preference; false (a card shown) when it was not saved. */
async function writePreference(key: string, value: unknown): Promise<boolean> {
  try {
    await savePreference(key, value);
    return true;
  } catch (error) {
    showCard({ key: `pref-${key}`, tone: 'error', title: 'The setting was not saved', text: error instanceof Error ? error.message : String(error) });
    return false;
  }
}

const limit = (v: number | null | undefined): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null);

/** Why a typed number does not fit its preference's range and steps, or null when it fits. */
function numberRefusal(label: string, n: number, type: PrefSchema['pref_type']): string | null {
  if (!Number.isFinite(n)) return `${label} needs a number.`;
  const [min, max, step] = [limit(type.min), limit(type.max), limit(type.step)];
  if ((min !== null && n < min) || (max !== null && n > max)) {
    if (min !== null && max !== null) return `${label} is from ${min} to ${max}.`;
    return min !== null ? `${label} is at least ${min}.` : `${label} is at most ${max}.`;
  }
  if (step !== null && step > 0) {
    const steps = (n - (min ?? 0)) / step;
    if (Math.abs(steps - Math.round(steps)) > 1e-9) return `${label} goes in steps of ${step}.`;
  }
  return null;
}

// how a row's way back names the default it goes to
const defaultName = (value: unknown): string => (typeof value === 'boolean' ? (value ? 'on' : 'off') : String(value));

function PreferenceRow({ pref, value }: { pref: PrefSchema; value: unknown }) {
  // a preference taken away is its default (heard as null from another window before its default is known)
  const current = value === undefined || value === null ? pref.default : value;
  // a panel's width takes the schema's range, the one its edge drags within (PANEL_LIMITS)
  const t = pref.pref_type;
  // the way back takes the stored key away; the editor's size also the one earlier versions kept, drawn in its place
  const storedHere = usePreferenceStored(pref.key);
  const editorSizeSet = useEditorSizeSet();
  const set = pref.key === FONT_SIZE ? editorSizeSet : storedHere;
  const backToDefault = () => {
    setRefusal(null);
    if (pref.key === FONT_SIZE) dropEditorFontSize();
    else dropPreference(pref.key, `${pref.label}`);
  };
  // a typed value the preference does not take: said next to the field, nothing written
  const [refusal, setRefusal] = useState<string | null>(null);
  let control;
  if (t.type === 'boolean') {
    control = <input type="checkbox" role="switch" aria-label={pref.label} checked={current === true} onChange={(e) => void writePreference(pref.key, e.target.checked)} />;
  } else if (t.type === 'number') {
    const commitNumber = (field: HTMLInputElement) => {
      // an empty field is no number (Number('') is 0)
      const n = field.value.trim() === '' ? Number.NaN : Number(field.value);
      const wrong = numberRefusal(pref.label, n, t);
      setRefusal(wrong);
      // Enter, then leaving the field, writes once (the field keeps what it wrote)
      if (wrong !== null || n === current || field.dataset.written === String(n)) return;
      field.dataset.written = String(n);
      void writePreference(pref.key, n).then((saved) => {
        if (!saved) delete field.dataset.written; // tried again at the next Enter or leave
      });
    };
    control = (
      <input
        // written elsewhere too (Typography's size, another window): the field shows the value in force
        key={String(current)}
        type="number"
        aria-label={pref.label}
        min={t.min}
        max={t.max}
        step={t.step}
        defaultValue={Number(current)}
        aria-invalid={refusal !== null}
        onBlur={(e) => commitNumber(e.currentTarget)}
        // Enter writes too, not only leaving the field
        onKeyDown={(e) => e.key === 'Enter' && commitNumber(e.currentTarget)}
      />
    );
  } else if (t.type === 'color') {
    control = <input type="color" aria-label={pref.label} value={String(current)} onChange={(e) => void writePreference(pref.key, e.target.value)} />;
  } else {
    control = <input type="text" aria-label={pref.label} defaultValue={String(current ?? '')} onBlur={(e) => e.target.value !== current && void writePreference(pref.key, e.target.value)} />;
  }
  return (
    <div className="pref-row">
      <div className="pref-text">
        <div className="pref-label">{pref.label}</div>
        <div className="pref-description">{pref.description}</div>
      </div>
      <div className="pref-control">
        {control}
        <button type="button" className="text-button" aria-label={`${pref.label}: default (${defaultName(pref.default)})`} disabled={!set} onClick={backToDefault}>
          {`Default (${defaultName(pref.default)})`}
        </button>
        {refusal && (
          <span className="form-refusal" role="alert">
            {refusal}
          </span>
        )}
      </div>
    </div>
  );
}

function SectionPage({
  section,
  schemaRead,
  retrySchema,
  focusTab,
  focusSerial,
}: {
  section: SettingsSection;
  schemaRead: Loaded<PrefSchema[]>;
  retrySchema: () => void;
  focusTab: string | null;
  focusSerial: number;
}) {
  const schema = loadedValue<PrefSchema[] | null>(schemaRead, null);
  const pick = () => (focusTab && section.tabs?.includes(focusTab) ? focusTab : (section.tabs?.[0] ?? null));
  const [tab, setTab] = useState(pick);
  const prefs = useApp((s) => s.preferences);
  // The editor's settings as they are in force, which is not always as stored: until
  // the size preference is written, a size kept by earlier versions may be it, and a
  // value stored in another form ("true", a tab size out of range) is read or left.
  const editor = useEditorSettings();
  const inForce: Record<string, unknown> = { [FONT_SIZE]: editor.fontSize, [LINE_WRAPPING]: editor.wrap, [TAB_SIZE]: editor.tabSize };
  // a panel width stored outside the range is drawn at its nearest end, and shown so (left as stored)
  for (const [key, panel] of Object.entries(PANEL_WIDTH_KEYS)) {
    const width = prefs?.[key];
    if (typeof width === 'number' && Number.isFinite(width)) inForce[key] = drawnPanelSize(panel, width);
  }
  // eslint-disable-next-line react-hooks/exhaustive-deps -- the tab is picked again when the section or the asked-for tab changes, not for a new picker of a render
  useEffect(() => setTab(pick()), [section, focusTab, focusSerial]);
  const Page = (tab ? TAB_PAGES[`${section.label}/${tab}`] : undefined) ?? SECTION_PAGES[section.label];
  const prefixes = (tab && section.tabPrefixes?.[tab]) || section.prefixes;
  const own = (schema ?? []).filter((p) => prefixes?.some((prefix) => p.key.startsWith(prefix)));
  return (
    <div className="settings-page" role="tabpanel" aria-label={section.label}>
      <h2>{section.label}</h2>
      <p className="settings-description">{section.description}</p>
      {section.tabs && (
        <div className="panel-tabs settings-tabs" role="tablist" aria-label={`${section.label} tabs`}>
          {section.tabs.map((t) => (
            <button key={t} role="tab" aria-selected={tab === t} className={tab === t ? 'active' : ''} onClick={() => setTab(t)}>
              {t}
            </button>
          ))}
        </div>
      )}
      {Page ? (
        <Page tab={tab} />
      ) : (
        // the list of settings not read yet, or refused: said so (with a retry), never as a section with none
        <LoadView loaded={schemaRead} what="the settings" retry={retrySchema} isEmpty={() => own.length === 0} empty="Nothing to set here yet.">
          {() => (
            <div className="pref-list">
              {own.map((p) => (
                <PreferenceRow key={p.key} pref={p} value={p.key in inForce ? inForce[p.key] : prefs?.[p.key]} />
              ))}
            </div>
          )}
        </LoadView>
      )}
    </div>
  );
}

export function Settings() {
  const focus = useStore(settingsFocus);
  const [active, setActive] = useState(focus.section);
  // eslint-disable-next-line react-hooks/exhaustive-deps -- a new focus request (its serial) moves the section; the section alone does not
  useEffect(() => setActive(focus.section), [focus.serial]);
  // the preferences' schema, read once per page load (again after a refusal, at Try again)
  const [schemaRead, retrySchema] = useLoad(() => preferenceSchema(), []);
  const section = SETTINGS_SECTIONS.find((s) => s.label === active)!;
  const groups = ['App', 'Agent', 'Theme'] as const;
  return (
    <div className="settings">
      <div className="settings-nav" role="tablist" aria-orientation="vertical" aria-label="Settings sections">
        {groups.map((g) => (
          <div key={g} className="settings-group">
            <div className="settings-group-label">{g}</div>
            {SETTINGS_SECTIONS.filter((s) => s.group === g).map((s) => (
              <button
                key={s.label}
                role="tab"
                aria-selected={s.label === active}
                aria-label={s.label}
                className={`settings-section${s.label === active ? ' active' : ''}`}
                onClick={() => setActive(s.label)}
              >
                <span className="settings-section-label">{s.label}</span>
                <span className="settings-section-description">{s.description}</span>
              </button>
            ))}
          </div>
        ))}
      </div>
      <SectionPage section={section} schemaRead={schemaRead} retrySchema={retrySchema} focusTab={focus.section === active ? focus.tab : null} focusSerial={focus.serial} />
    </div>
  );
}
