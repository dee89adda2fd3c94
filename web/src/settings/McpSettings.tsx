// Settings → MCP Servers: the servers of the MCP host, their tools and calls.
export function McpSettings(_props: { tab: string | null }) {
  return <div className="empty-note">Nothing to set here yet.</div>;
}
