// Settings → Tools: native tools and custom tools.
export function ToolsSettings(_props: { tab: string | null }) {
  return <div className="empty-note">Nothing to set here yet.</div>;
}
