// What a plugin page hears of the open project.
import { appStore } from '../../services/app';

/** The open folder and the project's label (null without one) as plugin pages hear them. */
export function workspace(): { workspace: string | null; project: string | null } {
  const project = appStore.getState().project;
  return { workspace: project?.path ?? null, project: (typeof project?.label === 'string' && project.label) || null };
}
