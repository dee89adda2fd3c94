// Settings → Project: actions on the open project.
export function ProjectSettings(_props: { tab: string | null }) {
  return <div className="empty-note">Nothing to set here yet.</div>;
}
