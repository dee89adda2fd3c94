// Settings → Typography: the interface and code fonts (theme tokens, shown as
// drawn) and the three sizes (the file editor's is its preference, the others UI state),
// each painted at once and each with its way back to the default.
import { useApp } from '../../../services/app';
import { FONT_SIZE, FONT_SIZE_DEFAULT, FONT_SIZE_RANGE, useEditorSettings, useEditorSizeSet } from '../../../services/editorSettings';
import { dropEditorFontSize, keepPreference } from '../../../services/preferences';
import { clearUiState, saveOverride, saveUiState } from './themeWrites';
import { CHAT_FONT_SIZE_DEFAULT, drawnFontSize, fontFamily, pickedFont, themeCodeFont, themeUiFont, UI_FONT_SIZE_DEFAULT } from '../../../services/theme/themeState';

export const UI_FONTS = ['Inter', 'Source Sans 3', 'Manrope', 'Plus Jakarta Sans', 'Work Sans', 'DM Sans', 'Figtree', 'Outfit'];
export const CODE_FONTS = ['JetBrains Mono', 'Fira Code', 'Cascadia Code', 'Source Code Pro'];

// A size row: its slider, and the way back to the default drawn while none is set (the key
// taken away), which has nothing to take back while none is
function SizeRow({
  label,
  value,
  min,
  max,
  fallback,
  onChange,
  onDefault,
}: {
  label: string;
  value: number;
  min: number;
  max: number;
  fallback: number;
  onChange: (value: number) => void;
  onDefault: (() => void) | null;
}) {
  return (
    <div className="pref-row">
      <div className="pref-text">
        <div className="pref-label">{label}</div>
        <div className="pref-description">{value} px</div>
      </div>
      <div className="pref-control">
        <input type="range" aria-label={`${label} size`} min={min} max={max} step={1} value={value} onChange={(e) => onChange(Number(e.target.value))} />
        <button type="button" className="text-button" aria-label={`${label}: default (${fallback} px)`} disabled={onDefault === null} onClick={() => onDefault?.()}>
          {`Default (${fallback} px)`}
        </button>
      </div>
    </div>
  );
}

// whether a UI-state size is stored (one the theme does not draw too: taking it away is a change)
const stored = (value: unknown): boolean => value !== undefined && value !== null;

// the fonts a row offers: the bundled ones, and the one picked when a script stored another
// (a select whose value is none of its options would name the first and could not pick it)
const offered = (bundled: string[], picked: string | null): string[] => (picked === null || bundled.includes(picked) ? bundled : [picked, ...bundled]);

// the first choice of a font row: no pick of the user's, the theme's font drawn
const THEIRS = '';

function FontSelect({ label, picked, theirs, bundled, onPick }: { label: string; picked: string | null; theirs: string; bundled: string[]; onPick: (font: string | null) => void }) {
  return (
    <select aria-label={label} value={picked ?? THEIRS} onChange={(e) => onPick(e.target.value === THEIRS ? null : e.target.value)}>
      <option value={THEIRS}>{`Theme’s font (${theirs})`}</option>
      {offered(bundled, picked).map((f) => (
        <option key={f}>{f}</option>
      ))}
    </select>
  );
}

// the size drawn: a stored size the theme does not draw (a script's 40 px) shows as the default drawn instead
const sizeOf = (stored: unknown, fallback: number): number => drawnFontSize(stored) ?? fallback;

export function TypographySettings(_props: { tab: string | null }) {
  const prefs = useApp((s) => s.preferences);
  const uiState = useApp((s) => s.uiState);
  const editor = useEditorSettings();
  const editorSizeSet = useEditorSizeSet();
  // the fonts picked here, each drawn over the chosen theme's own (an imported theme carries them; else the stylesheet's)
  const uiPick = pickedFont(prefs, '--font-ui');
  const codePick = pickedFont(prefs, '--font-mono');
  const uiFont = uiPick ?? themeUiFont(prefs);
  // the code font as the file editor draws it: a theme may give the editor a font of its own
  const codeFont = codePick ?? themeCodeFont(prefs);
  return (
    <div className="pref-list">
      <div className="pref-row">
        <div className="pref-text">
          <div className="pref-label">Interface font</div>
          <div className="pref-description" style={{ fontFamily: fontFamily(uiFont, 'sans-serif') }}>
            The quick brown fox jumps over the lazy dog
          </div>
        </div>
        <div className="pref-control">
          <FontSelect
            label="Interface font"
            picked={uiPick}
            theirs={themeUiFont(prefs)}
            bundled={UI_FONTS}
            onPick={(font) => saveOverride('--font-ui', font === null ? null : fontFamily(font, 'system-ui, sans-serif'))}
          />
        </div>
      </div>
      <div className="pref-row">
        <div className="pref-text">
          <div className="pref-label">Code font</div>
          <div className="pref-description" style={{ fontFamily: fontFamily(codeFont, 'monospace') }}>
            {'const answer = fetch(`/api/${id}`) => 42;'}
          </div>
        </div>
        <div className="pref-control">
          <FontSelect
            label="Code font"
            picked={codePick}
            theirs={themeCodeFont(prefs)}
            bundled={CODE_FONTS}
            onPick={(font) => {
              // the way back unsets both: the theme's editor font, else its code font, is drawn again
              saveOverride('--font-mono', font === null ? null : fontFamily(font, 'ui-monospace, monospace'));
              if (font === null) clearUiState('editor-font-family');
              else saveUiState('editor-font-family', font);
            }}
          />
        </div>
      </div>
      <SizeRow
        label="Interface text"
        value={sizeOf(uiState['ui-font-size'], UI_FONT_SIZE_DEFAULT)}
        min={10}
        max={22}
        fallback={UI_FONT_SIZE_DEFAULT}
        onChange={(v) => saveUiState('ui-font-size', v)}
        onDefault={stored(uiState['ui-font-size']) ? () => clearUiState('ui-font-size') : null}
      />
      <SizeRow
        label="File editor"
        value={editor.fontSize}
        min={FONT_SIZE_RANGE.min}
        max={FONT_SIZE_RANGE.max}
        fallback={FONT_SIZE_DEFAULT}
        onChange={(v) => keepPreference(FONT_SIZE, v, 'The file editor’s text size')}
        onDefault={editorSizeSet ? dropEditorFontSize : null}
      />
      <SizeRow
        label="Conversations"
        value={sizeOf(uiState['chat-font-size'], CHAT_FONT_SIZE_DEFAULT)}
        min={10}
        max={22}
        fallback={CHAT_FONT_SIZE_DEFAULT}
        onChange={(v) => saveUiState('chat-font-size', v)}
        onDefault={stored(uiState['chat-font-size']) ? () => clearUiState('chat-font-size') : null}
      />
    </div>
  );
}
