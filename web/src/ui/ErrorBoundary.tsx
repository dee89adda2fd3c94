import { Component, type ReactNode } from 'react';

interface Props {
  children: ReactNode;
  onError?: (error: unknown) => void;
  fallback?: (error: unknown) => ReactNode;
}

/** Keeps one broken view from taking the whole window with it. */
export class ErrorBoundary extends Component<Props, { error: unknown }> {
  override state: { error: unknown } = { error: null };

  static getDerivedStateFromError(error: unknown) {
    return { error };
  }

  override componentDidCatch(error: unknown) {
    this.props.onError?.(error);
  }

  override render() {
    if (this.state.error) {
      if (this.props.fallback) return this.props.fallback(this.state.error);
      const message = this.state.error instanceof Error ? this.state.error.message : String(this.state.error);
      return (
        <div className="view-error" role="alert">
          <strong>This view stopped working</strong>
          <span>{message}</span>
        </div>
      );
    }
    return this.props.children;
  }
}
