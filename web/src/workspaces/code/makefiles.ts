// Which files are makefiles, by their name: `Makefile`, `GNUmakefile` and
// the names made from them (automake's `Makefile.am`, configure's
// `Makefile.in`, a platform's `makefile.linux`), and the included ones
// (`.mk`, `.mak`, `.make`). A name made from one whose extension is that
// of another language (cargo-make's `Makefile.toml`) is of that language.
// DOM-free, so the unit tests read it as the editor does.

const MAKEFILE_NAME = /^(?:GNUmakefile|[Mm]akefile)(?:\.[\w.-]+)?$/;
const MAKEFILE_EXTENSION = /.\.(?:mk|mak|make)$/;
const OTHER_LANGUAGE = /\.(?:toml|json|ya?ml|py|[cm]?[jt]sx?|md|txt|sh|bat|cmd|ps1)$/i;

/** Whether the file at `path` is a makefile, whose recipe lines begin with a tab. */
export function isMakefile(path: string): boolean {
  const name = path.slice(path.lastIndexOf('/') + 1);
  return MAKEFILE_EXTENSION.test(name) || (MAKEFILE_NAME.test(name) && !OTHER_LANGUAGE.test(name));
}
