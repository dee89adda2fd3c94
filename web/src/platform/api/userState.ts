// The server's user state (libs/server/src/user_state): UI-state keys, the
// code workspace's channels (tabs) and their per-tab state, and preferences.
import { api, encodePath, type RequestOptions } from '../http';
import { pageOrigin } from '../bases';
import { inProject } from './paths';

// A UI-state key or a preference is the project's own unless it is a
// user-wide one (theme., chrome., ...): with `project` the server reads or
// writes a project's key only while that project is the open one (409
// otherwise), so a write taken in one project never lands in the next.

/** One value under a UI-state key; the server answers null for a key never written. */
export function readUiState<T = unknown>(key: string, project?: string): Promise<T | null> {
  return api.get<T | null>(inProject(`/api/ui-state/${encodePath(key)}`, project));
}

export function writeUiState(key: string, value: unknown, project?: string): Promise<void> {
  return api.put(inProject(`/api/ui-state/${encodePath(key)}`, project), value);
}

/** Removes a UI-state key: read again, it answers null, as one never written does. */
export function removeUiState(key: string, project?: string): Promise<void> {
  return api.delete(inProject(`/api/ui-state/${encodePath(key)}`, project));
}

/** A tab of the code workspace as the server keeps it (core::Channel). */
export interface Channel {
  id: string;
  label: string;
  icon: string;
  /** a graph target ("directory", "file", "symbol", ...) or a surface kind */
  target_type: string;
  target_path: string;
  /** "visual" (the 3D graph), "code" or "media" */
  view_mode: string;
  position?: number;
  active?: boolean;
  created_at?: string;
}

/** What the page sends to make a tab (the server fills position, active and created_at). */
export type NewChannel = Pick<Channel, 'id' | 'label' | 'icon' | 'target_type' | 'target_path' | 'view_mode'>;

// Each project keeps its own tabs: with `project` the server reads or writes
// them only while that project is the open one (409 otherwise), so a page
// taking up one project while another window opens the next neither shows the
// next one's tabs as its own nor writes its own among them.

/** Every tab, in order; the list holds whatever was saved, so readers check each. */
export function listChannels(project?: string): Promise<unknown[]> {
  return api.get<unknown[]>(inProject('/api/channels', project));
}

export function createChannel(channel: NewChannel, project?: string): Promise<Channel> {
  return api.post<Channel>(inProject('/api/channels', project), channel);
}

export function updateChannel(id: string, update: Partial<Omit<NewChannel, 'id'>>, project?: string): Promise<void> {
  return api.put(inProject(`/api/channels/${encodePath(id)}`, project), update);
}

/** Deletes a tab; the answer names the tab the server made active in its place. */
export function deleteChannel(id: string, project?: string): Promise<{ next_active: string | null }> {
  return api.delete<{ next_active: string | null }>(inProject(`/api/channels/${encodePath(id)}`, project));
}

export function activateChannel(id: string, project?: string): Promise<void> {
  return api.put(inProject(`/api/channels/${encodePath(id)}/active`, project));
}

/** A tab's own state: its keys and their values. */
export function readChannelState(id: string): Promise<Record<string, unknown>> {
  return api.get<Record<string, unknown>>(`/api/channels/${encodePath(id)}/state`);
}

/**
 * Writes one key of a tab's state. Tabs of two projects share their ids: with
 * `project` the server writes only while that project is the open one (409
 * otherwise), so a write taken in one project never lands in the next.
 */
export function writeChannelStateKey(id: string, key: string, value: unknown, project?: string): Promise<void> {
  return api.put(inProject(`/api/channels/${encodePath(id)}/state/${encodePath(key)}`, project), value);
}

/** Every preference that was set, by key. */
export function readPreferences(project?: string): Promise<Record<string, unknown>> {
  return api.get<Record<string, unknown>>(inProject('/api/preferences', project));
}

/** One row of the preference schema (core::PreferenceDefinition). */
export interface PreferenceDefinition {
  key: string;
  category: string;
  label: string;
  description: string;
  pref_type: { type: 'boolean' | 'number' | 'color' | 'string' | 'select'; min?: number; max?: number; step?: number; options?: string[] };
  default: unknown;
}

export function readPreferenceSchema(): Promise<PreferenceDefinition[]> {
  return api.get<PreferenceDefinition[]>('/api/preferences/schema');
}

/** Writes one preference; the page's origin tag lets it ignore the echo on the event stream. */
export function writePreference(key: string, value: unknown, options: Pick<RequestOptions, 'timeoutMs'> = {}, project?: string): Promise<void> {
  return api.put(inProject(`/api/preferences/${encodePath(key)}`, project), value, { ...options, headers: { 'x-quorvane-origin': pageOrigin } });
}

/** Removes one preference (the other windows hear it as changed to null): its default is in force again. */
export function removePreference(key: string, project?: string): Promise<void> {
  return api.delete(inProject(`/api/preferences/${encodePath(key)}`, project), { headers: { 'x-quorvane-origin': pageOrigin } });
}

/** Writes several preferences at once. */
export function writePreferences(values: Record<string, unknown>, project?: string): Promise<void> {
  return api.put(inProject('/api/preferences', project), values, { headers: { 'x-quorvane-origin': pageOrigin } });
}
