// A living wallpaper or a theme's HTML section: the document prepared
// (nothing from the network, shelf libraries inlined), framed with scripts
// only and no pointer input, and spoken to through the host protocol.
import { useEffect, useRef, useState } from 'react';
import { prepareFramedDocument, shelfLibrary, type PreparedDocument } from './prepare';
import { guardSection } from './stallGuard';
import { FrameHost } from '../plugins/host';

export interface FramedDocumentProps {
  html: string;
  /** "theme.sectionHtml" for a theme's own section */
  pluginId: string;
  pluginName?: string;
  contributionId: string;
  section?: string;
  permissions?: string[];
  className?: string;
  onPrepared?: (doc: PreparedDocument) => void;
}

const ANCHOR_WAIT_MS = 1400;

export function FramedDocument({ html, pluginId, pluginName, contributionId, section, permissions = [], className, onPrepared }: FramedDocumentProps) {
  const [doc, setDoc] = useState<PreparedDocument | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const frame = useRef<HTMLIFrameElement>(null);

  useEffect(() => {
    let live = true;
    setFailure(null);
    prepareFramedDocument(html, shelfLibrary).then(
      (prepared) => {
        if (!live) return;
        for (const note of prepared.notes) console.info(`[frames] ${pluginId}: removed ${note}`);
        if (prepared.missing.length) console.warn(`[frames] ${pluginId}: not on the frame library shelf: ${prepared.missing.join(', ')}`);
        setDoc(prepared);
        onPrepared?.(prepared);
      },
      (error) => live && setFailure(error instanceof Error ? error.message : String(error)),
    );
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [html, pluginId]);

  // the plugin installed again: the running document is held to its manifest's permissions now
  const hostNow = useRef<FrameHost | null>(null);
  const permissionsNow = useRef(permissions);
  permissionsNow.current = permissions;
  const permissionsKey = JSON.stringify(permissions);
  useEffect(() => {
    hostNow.current?.setPermissions(permissionsNow.current);
  }, [permissionsKey]);

  useEffect(() => {
    if (!doc || !frame.current) return;
    const element = frame.current;
    const host = new FrameHost({ frame: element, pluginId, pluginName, contributionId, surface: 'background', permissions: permissionsNow.current, section });
    hostNow.current = host;
    // the region is judged once, 1400 ms after mounting; a wallpaper told its
    // region is gone stays told so until the region is seen on screen again
    let anchorGone = false;
    const offScreen = () => {
      const box = element.getBoundingClientRect();
      return box.width === 0 || box.height === 0 || box.bottom < 0 || box.right < 0 || box.top > innerHeight || box.left > innerWidth;
    };
    const report = () => {
      if (document.hidden) return host.setVisibility(false, 'window-hidden');
      if (anchorGone) anchorGone = offScreen();
      host.setVisibility(!anchorGone, anchorGone ? 'anchor-gone' : 'mounted');
    };
    report();
    // the host listens before the document exists: a page that posts
    // "plugin:ready" from its first script is heard
    host.attach();
    element.srcdoc = doc.html;
    const unguard = guardSection(section ? `${pluginId}:${section}` : pluginId);
    document.addEventListener('visibilitychange', report);
    const anchor = setTimeout(() => {
      anchorGone = offScreen();
      if (anchorGone && !document.hidden) host.setVisibility(false, 'anchor-gone');
    }, ANCHOR_WAIT_MS);
    return () => {
      clearTimeout(anchor);
      document.removeEventListener('visibilitychange', report);
      unguard();
      hostNow.current = null;
      host.detach();
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [doc, pluginId, contributionId, section]);

  if (failure) return <div className={className} role="alert" title={failure} data-frame-failure={failure} />;
  if (!doc) return null;
  return (
    <iframe
      ref={frame}
      className={className}
      title={section ? `${pluginId} · ${section}` : pluginId}
      // srcdoc is set once the host listens (above)
      sandbox="allow-scripts"
      tabIndex={-1}
      // the same colour scheme as the framed document, so its canvas stays see-through
      style={{ border: 0, width: '100%', height: '100%', display: 'block', pointerEvents: 'none', background: 'transparent', colorScheme: 'normal' }}
    />
  );
}
