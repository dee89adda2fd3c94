// Memory → Import: Claude Code's own transcripts brought into the studio.
export function TranscriptImport() {
  return <div className="empty-note">Import of earlier transcripts comes here.</div>;
}
