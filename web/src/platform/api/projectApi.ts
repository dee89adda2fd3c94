// The project's own API (libs/server/src/project_api): its status and
// collections, switching it on, applying its definition, the request log, and
// each collection's records.
import { api, encodePath } from '../http';
import { inProject } from './paths';

type Obj = Record<string, unknown>;

/** A field of a collection's definition (the definition may carry more members). */
export interface ApiField {
  name: string;
  type: string;
  required?: boolean;
}

export interface ApiCollection {
  name: string;
  description?: string;
  fields?: (ApiField & Obj)[];
  access?: Record<string, string>;
  owner?: string;
  records?: number;
}

/** A step of the schema plan not yet taken; `deletes` when it waits for deletes to be allowed. */
export interface PendingStep {
  step?: string;
  collection?: string;
  field?: string;
  words?: string;
  deletes?: boolean;
}

export interface ProjectApiStatus {
  enabled?: boolean;
  running?: boolean;
  url?: string | null;
  error?: string | null;
  collections?: ApiCollection[];
  pending?: unknown[];
  blocked?: unknown[];
  problems?: { at?: string; message?: string }[];
}

export interface ApiRequestEntry {
  seq: number;
  at?: string;
  method?: string;
  path?: string;
  status?: number;
  ms?: number;
  error?: string;
}

export interface RecordPage {
  items?: Obj[];
  page?: number;
  perPage?: number;
  total?: number;
}

const options = { timeoutMs: 30_000 };

// With `project` the status and the log are read only while that project is the open one (409
// otherwise), so a view never shows the API of the project another window opened as its own.

export function projectApiStatus(project?: string): Promise<ProjectApiStatus> {
  return api.get<ProjectApiStatus>(inProject('/api/project-api', project));
}

// With `project` an edit is made only while that project is the open one (409 otherwise), so a
// click in one window just after another window opened the next project never changes its API.

export function turnOnProjectApi(project?: string): Promise<ProjectApiStatus> {
  return api.post<ProjectApiStatus>(inProject('/api/project-api/turn-on', project), undefined, options);
}

export function switchProjectApi(on: boolean, project?: string): Promise<ProjectApiStatus> {
  return api.post<ProjectApiStatus>(inProject('/api/project-api/switch', project), { on }, options);
}

export function applyProjectApi(allowDelete: boolean, project?: string): Promise<ProjectApiStatus> {
  return api.post<ProjectApiStatus>(inProject('/api/project-api/apply', project), { allowDelete }, options);
}

/** Saves a collection's definition (and applies it); answers the status after it. */
export function saveCollection(definition: unknown, project?: string): Promise<ProjectApiStatus> {
  return api.post<ProjectApiStatus>(inProject('/api/project-api/collections', project), definition, options);
}

/** The requests the API answered after `after` (a sequence number). */
export function requestLog(after: number, project?: string): Promise<{ requests?: ApiRequestEntry[] }> {
  return api.get<{ requests?: ApiRequestEntry[] }>(inProject(`/api/project-api/requests?after=${after}`, project));
}

const recordsPath = (collection: string) => `/api/project-api/records/${encodePath(collection)}`;

export function listRecords(collection: string, page: number, perPage: number): Promise<RecordPage> {
  return api.get<RecordPage>(`${recordsPath(collection)}?page=${page}&perPage=${perPage}`);
}

export function createRecord(collection: string, body: Obj, project?: string): Promise<unknown> {
  return api.post(inProject(recordsPath(collection), project), body);
}

export function updateRecord(collection: string, id: string, body: Obj, project?: string): Promise<unknown> {
  return api.request(inProject(`${recordsPath(collection)}/${encodePath(id)}`, project), { method: 'PATCH', body });
}

export function deleteRecord(collection: string, id: string, project?: string): Promise<unknown> {
  return api.delete(inProject(`${recordsPath(collection)}/${encodePath(id)}`, project));
}
