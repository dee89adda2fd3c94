// Theme export files: "<label as a file name>.quorvane-theme.json".
import { saveDownload } from '../platform/commands';

export function themeFileName(label: string): string {
  const stem = label
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, '-')
    .replace(/^-+|-+$/g, '');
  return `${stem || 'theme'}.quorvane-theme.json`;
}

export function themeFileText(theme: unknown): string {
  return JSON.stringify({ format: 'quorvane-theme', version: 2, theme }, null, 2);
}

/** Saves through the desktop app's downloads folder, or the browser's download. */
export function exportTheme(label: string, theme: unknown): Promise<string | null> {
  const bytes = new TextEncoder().encode(themeFileText(theme));
  let binary = '';
  for (const b of bytes) binary += String.fromCharCode(b);
  return saveDownload(themeFileName(label), btoa(binary));
}
