// What the theme draws into the IDE's regions: each region's style sheet, and
// behind a region its living wallpaper (a plugin's background page) and its
// HTML layer, both framed documents with scripts only and no pointer input.
import { useEffect, useState } from 'react';
import { createPortal } from 'react-dom';
import { useStore } from 'zustand';
import { api } from '../../../platform/http';
import { useApp } from '../../../services/app';
import { FramedDocument } from '../../frames/FramedDocument';
import { pluginSurfaces, type PluginBackground } from '../../../services/plugins/pluginSurfaces';
import { backgroundRef, regionSheet, regionTexts, themeRegion, THEME_REGIONS, usablePictureSource } from '../../../services/theme/regions';
import { sectionLayers, type ThemeLayer } from '../../../services/theme/themeFile';

/** The theme's own HTML layers have no plugin behind them. */
export const SECTION_HTML_PLUGIN = 'theme.sectionHtml';

/** The text of a background's page, as the server serves the plugin's files. */
function useBackgroundHtml(background: PluginBackground | undefined): { html: string | null; failure: string | null } {
  const [state, setState] = useState<{ html: string | null; failure: string | null }>({ html: null, failure: null });
  const plugin = background?.plugin;
  const entry = background?.entry;
  useEffect(() => {
    if (!plugin || !entry) return;
    let live = true;
    setState({ html: null, failure: null });
    const path = `/plugin/${encodeURIComponent(plugin)}/${entry.split('/').map(encodeURIComponent).join('/')}`;
    api
      .response(path)
      .then((r) => r.text())
      .then(
        (html) => live && setState({ html, failure: null }),
        (error) => live && setState({ html: null, failure: error instanceof Error ? error.message : String(error) }),
      );
    return () => {
      live = false;
    };
  }, [plugin, entry]);
  return state;
}

/** A plugin's living wallpaper, filling its container. */
export function PluginWallpaper({ background, className }: { background: PluginBackground; className?: string }) {
  const { html, failure } = useBackgroundHtml(background);
  if (failure) return <div className={className} role="alert" data-frame-failure={failure} />;
  if (html === null) return null;
  return <FramedDocument html={html} pluginId={background.plugin} pluginName={background.pluginName} contributionId={background.id} permissions={background.permissions} className={className} />;
}

/** The region's element while it is on the page; re-found when the page changes. */
function useRegionElement(selector: string): HTMLElement | null {
  const [element, setElement] = useState<HTMLElement | null>(() => document.querySelector<HTMLElement>(selector));
  useEffect(() => {
    let current = document.querySelector<HTMLElement>(selector);
    setElement(current);
    let pending = 0;
    const observer = new MutationObserver(() => {
      if (pending || (current && current.isConnected)) return;
      pending = requestAnimationFrame(() => {
        pending = 0;
        current = document.querySelector<HTMLElement>(selector);
        setElement(current);
      });
    });
    observer.observe(document.body, { childList: true, subtree: true });
    return () => {
      observer.disconnect();
      cancelAnimationFrame(pending);
    };
  }, [selector]);
  // an element that left the page is found again by the observer
  // eslint-disable-next-line react-hooks/exhaustive-deps -- after every render on purpose: the element can leave the page between renders, and it is set only then
  useEffect(() => {
    if (element && !element.isConnected) setElement(document.querySelector<HTMLElement>(selector));
  });
  return element;
}

/** The wallpaper pictures of a region, each centred and then moved, sized, turned and faded by its layer. */
function WallpaperPictures({ layers }: { layers: ThemeLayer[] }) {
  return (
    <div className="theme-wallpaper-layer">
      {layers
        .filter((l) => usablePictureSource(l.src))
        .map((l) => (
          <img
            key={l.id}
            src={l.src}
            alt=""
            style={{ opacity: l.opacity, zIndex: Math.round(l.z), transform: `translate(calc(-50% + ${l.x}%), calc(-50% + ${l.y}%)) scale(${l.scale}) rotate(${l.rotation}deg)` }}
          />
        ))}
    </div>
  );
}

function RegionLayer({ regionId, background, html, pictures }: { regionId: string; background?: PluginBackground; html?: string; pictures?: ThemeLayer[] }) {
  const region = themeRegion(regionId)!;
  const element = useRegionElement(region.selector);
  useEffect(() => {
    if (!element) return;
    // the layer sits behind the region's content, above the region's own background
    element.dataset.themeLayered = '';
    const placed = getComputedStyle(element).position !== 'static';
    if (!placed) element.style.position = 'relative';
    return () => {
      delete element.dataset.themeLayered;
      if (!placed) element.style.removeProperty('position');
    };
  }, [element]);
  if (!element) return null;
  return createPortal(
    <div className="theme-region-layer" data-region={regionId} aria-hidden="true">
      {pictures && pictures.length > 0 && <WallpaperPictures layers={pictures} />}
      {background && <PluginWallpaper background={background} className="theme-region-frame" />}
      {html && <FramedDocument html={html} pluginId={SECTION_HTML_PLUGIN} contributionId={regionId} section={regionId} className="theme-region-frame" />}
    </div>,
    element,
  );
}

export function ThemeRegions() {
  const prefs = useApp((s) => s.preferences);
  const backgrounds = useStore(pluginSurfaces, (s) => s.backgrounds);
  const sheet = regionSheet(regionTexts(prefs?.['theme.sectionCss']));
  const htmlLayers = regionTexts(prefs?.['theme.sectionHtml']);
  const wallpapers = sectionLayers(prefs?.['theme.sections']);
  const refs = prefs?.['theme.backgrounds'] && typeof prefs['theme.backgrounds'] === 'object' ? (prefs['theme.backgrounds'] as Record<string, unknown>) : {};
  const layers = THEME_REGIONS.flatMap((region) => {
    const ref = backgroundRef(refs[region.id]);
    const background = ref ? backgrounds.find((b) => b.plugin === ref.pluginId && b.id === ref.backgroundId) : undefined;
    const html = htmlLayers[region.id];
    const pictures = wallpapers[region.id]?.layers;
    return background || html || pictures ? [<RegionLayer key={region.id} regionId={region.id} background={background} html={html} pictures={pictures} />] : [];
  });
  return (
    <>
      {sheet && <style data-theme-section-css="">{sheet}</style>}
      {layers}
    </>
  );
}
