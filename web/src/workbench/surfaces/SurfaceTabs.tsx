// The tab row of a surface with several pages.
export function SurfaceTabs<T extends string>({ label, tabs, active, choose }: { label: string; tabs: readonly T[]; active: T; choose: (tab: T) => void }) {
  return (
    <div className="panel-tabs settings-tabs" role="tablist" aria-label={label}>
      {tabs.map((t) => (
        <button key={t} role="tab" aria-selected={active === t} className={active === t ? 'active' : ''} onClick={() => choose(t)}>
          {t}
        </button>
      ))}
    </div>
  );
}
