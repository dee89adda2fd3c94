// Settings → Colours, Typography, Glass, Visual and Wallpaper: the theme document's sections.
export function ColoursSettings(_props: { tab: string | null }) {
  return <div className="empty-note">Nothing to set here yet.</div>;
}

export function TypographySettings(_props: { tab: string | null }) {
  return <div className="empty-note">Nothing to set here yet.</div>;
}

export function GlassSettings(_props: { tab: string | null }) {
  return <div className="empty-note">Nothing to set here yet.</div>;
}

export function VisualSettings(_props: { tab: string | null }) {
  return <div className="empty-note">Nothing to set here yet.</div>;
}

export function WallpaperSettings(_props: { tab: string | null }) {
  return <div className="empty-note">Nothing to set here yet.</div>;
}
