// The video editor: the bin of the project's clips under video/media,
// imported through the server and played through a stream pass (media
// elements cannot carry the local token, so the pass names the file instead),
// and a timeline of cuts from them that the server exports to MP4.
import { useEffect, useMemo, useRef, useState } from 'react';
import { Film, Plus, Upload } from 'lucide-react';
import { useApp } from '../../services/app';
import { failureText, StudioFrame } from '../../ui/load';
import { Timeline } from './Timeline';
import { AUDIO_ONLY, CLIP_FOLDER, clipsInTree } from './bin';
import * as video from '../../platform/api/video';
import { logFailure } from '../../services/failures';

type Playing = { path: string; state: 'opening' } | { path: string; state: 'ready'; src: string; pass: string } | { path: string; state: 'failed'; error: string };

function Player({ playing }: { playing: Playing }) {
  if (playing.state === 'opening')
    return (
      <div className="studio-state" role="status">
        Opening {playing.path}…
      </div>
    );
  if (playing.state === 'failed')
    return (
      <div className="studio-state studio-failed" role="alert">
        Could not play {playing.path}: {playing.error}
      </div>
    );
  const name = playing.path.split('/').pop()!;
  return (
    <figure className="video-player">
      {AUDIO_ONLY.test(name) ? <audio controls src={playing.src} aria-label={`Playing ${name}`} /> : <video controls src={playing.src} aria-label={`Playing ${name}`} />}
      <figcaption>{name}</figcaption>
    </figure>
  );
}

export function VideoWorkspace() {
  const tree = useApp((s) => s.tree);
  const project = useApp((s) => s.project);
  const [imported, setImported] = useState<string[]>([]);
  const [importing, setImporting] = useState<string | null>(null);
  const [importError, setImportError] = useState<string | null>(null);
  const [playing, setPlaying] = useState<Playing | null>(null);
  // Each press of a bin entry's add button, numbered so the same clip can be added twice.
  const [adding, setAdding] = useState<{ path: string; n: number } | null>(null);
  const input = useRef<HTMLInputElement>(null);
  // What was imported, played or added belongs to its project: another project starts without it
  // (reset while rendering, so the new project's timeline never sees the last clip added before).
  const path = project?.path ?? null;
  const [shownFor, setShownFor] = useState(path);
  if (shownFor !== path) {
    setShownFor(path);
    setImported([]);
    setImportError(null);
    setPlaying(null);
    setAdding(null);
  }
  const projectNow = useRef(path);
  projectNow.current = path;
  const clips = useMemo(() => [...new Set([...clipsInTree(tree), ...imported])].sort(), [tree, imported]);

  // A pass is a name for one file on the server: give it back when the clip changes.
  useEffect(() => {
    if (playing?.state !== 'ready') return;
    const pass = playing.pass;
    // a pass not given back ends with the server's run
    return () => void video.closeVideoPass(pass).catch(logFailure('video: a stream pass was not given back'));
  }, [playing]);

  const play = async (path: string) => {
    setPlaying({ path, state: 'opening' });
    try {
      // named, so one that lands once another window opened another project never plays that project's file
      const { pass } = await video.openVideoPass(path, projectNow.current ?? undefined);
      setPlaying((now) => (now?.path === path ? { path, state: 'ready', pass, src: video.videoStreamAddress(pass) } : now));
    } catch (e) {
      setPlaying((now) => (now?.path === path ? { path, state: 'failed', error: failureText(e) } : now));
    }
  };

  const importFiles = async (files: FileList | null) => {
    setImportError(null);
    const into = projectNow.current;
    for (const file of Array.from(files ?? [])) {
      setImporting(file.name);
      try {
        // named, so one that lands once another window opened another project is refused there
        const { path } = await video.importClip(file, into ?? undefined);
        // a clip that lands after the user went to another project is that project's no more
        if (projectNow.current !== into) break;
        setImported((list) => [...list, path]);
      } catch (e) {
        setImportError(`${file.name}: ${failureText(e)}`);
        break;
      } finally {
        setImporting(null);
      }
    }
    if (input.current) input.current.value = '';
  };

  return (
    <StudioFrame
      title="Video Editor"
      note="The clips of this project, a timeline cut from them, and its export."
      actions={
        <>
          <input ref={input} type="file" hidden aria-label="Clip files" accept="video/*,audio/*" multiple onChange={(e) => void importFiles(e.target.files)} />
          <button type="button" className="studio-button" disabled={!project || importing !== null} onClick={() => input.current?.click()}>
            <Upload size={14} aria-hidden="true" /> {importing ? `Importing ${importing}…` : 'Import clips'}
          </button>
        </>
      }
    >
      {importError && (
        <div className="studio-inline-error" role="alert">
          Could not import {importError}
        </div>
      )}
      {!project ? (
        <div className="studio-state studio-empty">Open a project to see its clips.</div>
      ) : (
        <div className="studio-split" key={project.path}>
          <section className="studio-pane studio-side" aria-label="Clip bin">
            {clips.length === 0 ? (
              <div className="studio-state studio-empty">
                <Film size={22} strokeWidth={1.3} aria-hidden="true" />
                <span>No clips yet. Import a video or audio file to start.</span>
              </div>
            ) : (
              <ul className="studio-list" aria-label="Clips">
                {clips.map((path) => {
                  const name = path.slice(CLIP_FOLDER.length + 1);
                  return (
                    <li key={path} className="studio-row-with-action">
                      <button type="button" className={`studio-row studio-pick${playing?.path === path ? ' selected' : ''}`} aria-pressed={playing?.path === path} onClick={() => void play(path)}>
                        <span className="studio-name">{name}</span>
                      </button>
                      {!AUDIO_ONLY.test(name) && (
                        <button
                          type="button"
                          className="studio-icon-button studio-quiet"
                          aria-label={`Add ${name} to the timeline`}
                          title="Add to the timeline"
                          onClick={() => setAdding({ path, n: (adding?.n ?? 0) + 1 })}
                        >
                          <Plus size={14} aria-hidden="true" />
                        </button>
                      )}
                    </li>
                  );
                })}
              </ul>
            )}
          </section>
          <div className="video-main">
            <section className="studio-pane studio-stage" aria-label="Viewer">
              {playing ? <Player playing={playing} /> : <div className="studio-state studio-empty">Choose a clip to play it.</div>}
            </section>
            <Timeline project={project.path} adding={adding} onPlay={(path) => void play(path)} sounds={clips.filter((p) => AUDIO_ONLY.test(p) || /\.(mp4|m4v|webm|mov|mkv)$/i.test(p))} />
          </div>
        </div>
      )}
    </StudioFrame>
  );
}
