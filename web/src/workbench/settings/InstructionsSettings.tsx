// Settings → Instructions: the global instruction every agent reads, the open
// project's named instructions, and the slash commands of both scopes.
import { useEffect, useState } from 'react';
import { LoadView, useLoad } from '../../ui/load';
import { appStore, useApp } from '../../services/app';
import { OutcomeLine, type Outcome } from '../../ui/form';
import { NamedTextList, type NamedText } from './instructions/NamedTextList';
import * as records from '../../platform/api/userRecords';
import { ApiError } from '../../platform/http';

const str = (v: unknown) => (typeof v === 'string' ? v : '');

interface Everything {
  global: string;
  project: NamedText[];
  commands: NamedText[];
}

// The project's records are those of the project shown, read and written there also once another
// window opened the next project.
const shown = (): string | undefined => appStore.getState().project?.path;

async function readAll(): Promise<Everything> {
  const project = shown();
  const [list, commands] = await Promise.all([records.listInstructions(project), records.listCommands(project)]);
  return {
    global: str(list?.global?.body),
    project: (list?.project ?? []).map((i) => ({ name: str(i.name), description: str(i.description), body: str(i.body), kind: i.type === 'manual' ? 'manual' : 'auto' })),
    commands: (commands?.commands ?? []).map((c) => ({ name: str(c.name), description: str(c.description), body: str(c.body), kind: c.scope === 'workspace' ? 'workspace' : 'user' })),
  };
}

function GlobalInstruction({ text }: { text: string }) {
  const [value, setValue] = useState(text);
  const [outcome, setOutcome] = useState<Outcome>(null);
  // the text as stored, last read or saved here: what the field holds when nothing is typed
  const [stored, setStored] = useState(text);
  // the stored text the typed changes began from: the save is refused when another window saved since
  const [base, setBase] = useState(text);
  // read again (saved in another window): the field shows it, unless it holds typed changes
  useEffect(() => {
    setStored(text);
    if (value === stored) setBase(text);
    setValue((now) => (now === stored ? text : now));
    // eslint-disable-next-line react-hooks/exhaustive-deps -- only a new read moves the field
  }, [text]);
  const save = async () => {
    setOutcome({ tone: 'busy', text: 'Saving…' });
    try {
      await records.writeGlobalInstruction(value, base);
      setStored(value);
      setBase(value);
      setOutcome({ tone: 'ok', text: 'Saved ✓' });
    } catch (e) {
      setOutcome({ tone: 'error', text: e instanceof Error ? e.message : String(e) });
      // refused over another window's save: told so, the next Save writes over the text stored now
      if (e instanceof ApiError && e.status === 409) {
        const now = await records.listInstructions().then(
          (l) => str(l?.global?.body),
          () => null,
        );
        if (now !== null) {
          setStored(now);
          setBase(now);
        }
      }
    }
  };
  return (
    <section className="set-panel" aria-label="Global instruction">
      <h3>Global instruction</h3>
      <p className="set-row-note">Every agent reads this first, in every project.</p>
      <textarea
        className="form-input"
        aria-label="Global instruction text"
        rows={8}
        style={{ marginTop: 8, fontFamily: 'var(--font-mono, monospace)', fontSize: 'calc(12px * var(--ui-text-scale, 1))' }}
        value={value}
        onChange={(e) => setValue(e.target.value)}
      />
      <div className="form-actions">
        <button type="button" className="text-button primary" disabled={value === stored && outcome?.tone !== 'error'} onClick={() => void save()}>
          Save
        </button>
      </div>
      <OutcomeLine outcome={outcome} />
    </section>
  );
}

export function InstructionsSettings(_props: { tab: string | null }) {
  // Kept on screen while read again, so an open editor and the last outcome stay;
  // read again when this window comes to the front, as another may have saved meanwhile.
  const [loaded, reload] = useLoad(readAll, [], { keep: true, inFront: true });
  const project = useApp((s) => s.project);
  // The lists are read again after a refused save or delete too: a record that
  // another window deleted or changed then shows as it is stored.
  const after = async (work: Promise<unknown>) => {
    try {
      await work;
    } finally {
      reload();
    }
  };
  return (
    <LoadView loaded={loaded} what="the instructions" retry={reload} isEmpty={() => false} empty={null}>
      {(all) => (
        <>
          <GlobalInstruction text={all.global} />
          <NamedTextList
            title="Project instructions"
            noun="instruction"
            items={all.project}
            empty={project ? 'This project has no instructions yet.' : 'Open a project to give it instructions.'}
            kindLabel="Type"
            kinds={['auto', 'manual']}
            kindFixed={false}
            bodyHint="auto: read at every turn; manual: read when a message begins with /name"
            save={(i, isNew) =>
              after(
                isNew
                  ? records.createInstruction({ name: i.name, description: i.description, body: i.body, type: i.kind as 'auto' | 'manual' }, shown())
                  : records.updateInstruction(i.name, { description: i.description, body: i.body, type: i.kind as 'auto' | 'manual' }, shown()),
              )
            }
            stored={async (i) => (await readAll()).project.find((x) => x.name === i.name)}
            remove={(i) => after(records.deleteInstruction(i.name, shown()))}
          />
          <NamedTextList
            title="Slash commands"
            noun="command"
            items={all.commands}
            empty="No slash commands yet. A command is a prompt you start with /name."
            kindLabel="Scope"
            kinds={['user', 'workspace']}
            kindFixed
            bodyHint="The prompt the command sends"
            save={(c, isNew) =>
              after(
                isNew
                  ? records.createCommand({ scope: c.kind as 'user' | 'workspace', name: c.name, description: c.description, body: c.body }, shown())
                  : records.updateCommand(c.kind, c.name, { description: c.description, body: c.body }, shown()),
              )
            }
            stored={async (c) => (await readAll()).commands.find((x) => x.name === c.name && x.kind === c.kind)}
            remove={(c) => after(records.deleteCommand(c.kind, c.name, shown()))}
          />
        </>
      )}
    </LoadView>
  );
}
