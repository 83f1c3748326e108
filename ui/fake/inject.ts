// Entry of the bundle that browser journeys inject before the page loads.
import { installFakeBackend, type FakeBackend, type FakeScenario } from "./backend";

declare global {
  interface Window {
    __fakeScenario?: FakeScenario;
    __fake?: FakeBackend;
  }
}

window.__fake = installFakeBackend(window.__fakeScenario ?? {});
