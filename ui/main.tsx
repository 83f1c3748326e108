import { createRoot } from "react-dom/client";
import { ToastProvider } from "./blocks";
import { App } from "./screens/frame/App";
import { installPageErrorLog } from "./screens/frame/pageHealth";
import { UpdateBanner } from "./screens/settings/UpdateBanner";
import "./theme/theme.css";

installPageErrorLog();

createRoot(document.getElementById("root")!).render(
  <ToastProvider>
    <App />
    <UpdateBanner />
  </ToastProvider>,
);
