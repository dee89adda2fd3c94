// Settings → Privacy: what leaves this machine.
export function PrivacySettings(_props: { tab: string | null }) {
  return <div className="empty-note">Nothing to set here yet.</div>;
}
