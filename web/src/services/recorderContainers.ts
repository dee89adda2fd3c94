// The web view recorder's containers, in the order of preference.

export const CONTAINERS: { mime: string; kind: 'mp4' | 'webm'; words: string }[] = [
  { mime: 'video/mp4;codecs=avc1.640028,mp4a.40.2', kind: 'mp4', words: 'H.264, AAC' },
  { mime: 'video/mp4;codecs=avc1,mp4a.40.2', kind: 'mp4', words: 'H.264, AAC' },
  { mime: 'video/mp4', kind: 'mp4', words: 'MP4' },
  { mime: 'video/webm;codecs=vp9,opus', kind: 'webm', words: 'VP9, Opus' },
  { mime: 'video/webm', kind: 'webm', words: 'WebM' },
];

/** The first container the recorder supports, in the order of preference. */
export function chooseContainer(isSupported: (mime: string) => boolean) {
  return CONTAINERS.find((c) => isSupported(c.mime)) ?? null;
}
