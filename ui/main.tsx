import { createRoot } from "react-dom/client";
import { ToastProvider } from "./blocks";
import { App } from "./screens/frame/App";
import { UpdateBanner } from "./screens/settings/UpdateBanner";
import "./theme/theme.css";

createRoot(document.getElementById("root")!).render(
  <ToastProvider>
    <App />
    <UpdateBanner />
  </ToastProvider>,
);
