// Which view each surface and each named view of the Workspace menu shows.
import type { ComponentType } from 'react';
import type { Channel, SurfaceKind } from '../../services/app';
import { HomeSurface } from './Home';
import { ProjectManagerSurface } from './ProjectManager';
import { MemorySurface } from './Memory';
import { UserMonitorSurface } from './UserMonitor';
import { ScriptsSurface } from './ScriptsView';
import { ProjectApiSurface } from './ProjectApiView';
import { ThemeSurface } from './ThemeSurface';
import { AgentTrailSurface } from '../../workspaces/agent/AgentTrail';
import { StatisticsSurface } from '../../workspaces/agent/Statistics';

type SurfacePage = ComponentType<{ channel: Channel }>;

export const SURFACE_PAGES: Partial<Record<SurfaceKind, SurfacePage>> = {
  home: HomeSurface,
  myAgents: ProjectManagerSurface,
  memory: MemorySurface,
  monitor: UserMonitorSurface,
  agentTrail: AgentTrailSurface,
  theme: ThemeSurface,
};

/** Views opened by name from the Workspace menu (channels of kind "home" with this path). */
export const NAMED_VIEW_PAGES: Partial<Record<string, SurfacePage>> = {
  scripts: ScriptsSurface,
  api: ProjectApiSurface,
  statistics: StatisticsSurface,
};
