// Settings → Instructions: the global instruction, project instructions and slash commands.
export function InstructionsSettings(_props: { tab: string | null }) {
  return <div className="empty-note">Nothing to set here yet.</div>;
}
