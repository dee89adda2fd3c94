import { X } from 'lucide-react';
import { closeCard, useCards } from '../services/cards';

export function Cards() {
  const cards = useCards();
  if (!cards.length) return null;
  return (
    <div className="cards">
      {cards.map((card) => (
        <div key={card.key} className={`card card-${card.tone}`} role={card.tone === 'error' ? 'alert' : 'status'}>
          <div className="card-body">
            <div className="card-title">{card.title}</div>
            {card.text && <div className="card-text">{card.text}</div>}
            {card.actions && (
              <div className="card-actions">
                {card.actions.map((a) => (
                  <button key={a.label} className="text-button" onClick={a.run}>
                    {a.label}
                  </button>
                ))}
              </div>
            )}
            {card.progress !== undefined && (
              <div className="card-progress">
                <div style={{ transform: `scaleX(${Math.max(0, Math.min(1, card.progress))})` }} />
              </div>
            )}
          </div>
          <button className="icon-button" aria-label="Dismiss" onClick={() => closeCard(card.key)}>
            <X size={14} />
          </button>
        </div>
      ))}
    </div>
  );
}
