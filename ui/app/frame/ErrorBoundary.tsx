// A render error anywhere below the root replaces the page with a recoverable error panel.
import { Component, type ErrorInfo, type ReactNode } from "react";
import { appLogger } from "../../platform/logger";
import { translate } from "../../stores/texts";

export class AppErrorBoundary extends Component<{ children: ReactNode }, { error: Error | null }> {
  state = { error: null as Error | null };

  static getDerivedStateFromError(error: Error) {
    return { error };
  }

  componentDidCatch(error: Error, info: ErrorInfo) {
    appLogger.child({ component: "App" }).error("app.render.failed", "Render failed: " + error.message, {
      data: {
        error: { name: error.name, message: error.message, stack: error.stack },
        componentStack: info.componentStack,
      },
    });
  }

  render() {
    const { error } = this.state;
    if (!error) return this.props.children;
    return (
      <div className="error-panel" role="alert">
        <h1>{translate("error.title")}</h1>
        <pre>{error.message}</pre>
        <pre>{error.stack}</pre>
        <button type="button" onClick={() => this.setState({ error: null })}>
          {translate("error.recover")}
        </button>
      </div>
    );
  }
}
