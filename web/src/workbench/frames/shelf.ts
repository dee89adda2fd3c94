// The libraries framed documents may import by their bare names. The build
// writes them to /frame-libs/ (with index.json); the page carries the list.
export interface ShelfEntry {
  specifier: string;
  label: string;
  file: string;
  needs: string[];
}

export const SHELF: ShelfEntry[] = [
  { specifier: 'three', label: 'three.js', file: 'three.js', needs: [] },
  { specifier: 'three/addons/controls/OrbitControls.js', label: 'three · OrbitControls', file: 'three-orbit-controls.js', needs: ['three'] },
  { specifier: 'gsap', label: 'GSAP', file: 'gsap.js', needs: [] },
];
