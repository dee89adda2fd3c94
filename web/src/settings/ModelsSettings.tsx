// Settings → Models: providers, CLI agents and custom endpoints.
export function ModelsSettings(_props: { tab: string | null }) {
  return <div className="empty-note">Nothing to set here yet.</div>;
}
