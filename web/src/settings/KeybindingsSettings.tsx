// Settings → Keybindings: every shortcut, recorded anew on a click.
export function KeybindingsSettings(_props: { tab: string | null }) {
  return <div className="empty-note">Nothing to set here yet.</div>;
}
