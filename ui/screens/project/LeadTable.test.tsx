import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ToastProvider } from "../../blocks";
import { displayHost } from "../../bridge";
import type { ColumnFilter, PlaceRow } from "../../bridge/types";
import { installFakeBackend, type FakeBackend } from "../../fake/backend";
import { makeLead } from "../../fake/leads";
import { describeColumnFilter } from "./columns";
import { LeadList } from "./leadList";
import { LeadTable, OVERSCAN, ROW_HEIGHT, type LeadTableProps } from "./LeadTable";
import { sizeElements } from "../../test/timers";

// Counts the websites' hosts worked out: one per row drawn for the first time.
vi.mock("../../bridge", async (importOriginal) => {
  const real = await importOriginal<typeof import("../../bridge")>();
  return { ...real, displayHost: vi.fn(real.displayHost) };
});

sizeElements(520);

let fake: FakeBackend;

beforeEach(() => {
  fake = installFakeBackend();
});
afterEach(() => fake.uninstall());

const lead = (over: Partial<PlaceRow> = {}): PlaceRow => ({
  ...makeLead(1),
  key: "k1",
  name: "Smile Studio",
  email: "hello@smile.co.za",
  emails: ["hello@smile.co.za"],
  ...over,
});

// The table's props for these rows, held as the project view holds them.
type TableOver = Partial<LeadTableProps> & { rows?: PlaceRow[] };
const tableProps = ({ rows = [lead()], ...over }: TableOver = {}): LeadTableProps => ({
  list: LeadList.of(rows),
  version: 1,
  selected: new Set(),
  activeKey: null,
  sort: null,
  desc: true,
  enriching: false,
  columns: [],
  onSort: vi.fn(),
  onToggle: vi.fn(),
  onToggleAll: vi.fn(),
  onOpen: vi.fn(),
  onColumns: vi.fn(),
  ...over,
});

function table(over: TableOver = {}) {
  const props = tableProps(over);
  render(
    <ToastProvider>
      <LeadTable {...props} />
    </ToastProvider>,
  );
  return props;
}

const header = (name: RegExp) => screen.getByRole("columnheader", { name });
const openFilter = (name: RegExp) => fireEvent.click(within(header(name)).getByRole("button", { name: "Filter this column" }));
const popover = () => screen.getByTestId("column-filter");

describe("the virtualized rows", () => {
  it("draws only the rows in view plus the overscan, each 52 px below the one before", () => {
    const rows = Array.from({ length: 5000 }, (_, i) => makeLead(i));
    table({ rows });
    const drawn = screen.getAllByTestId("lead-row");
    expect(drawn).toHaveLength(Math.ceil(520 / ROW_HEIGHT) + OVERSCAN);
    expect(drawn[3].style.transform).toBe(`translateY(${3 * ROW_HEIGHT}px)`);
    expect(drawn[0].parentElement!.style.height).toBe(`${5000 * ROW_HEIGHT}px`);
  });

  it("works a row out once per list: not again for the same props, a tick or a scroll; afresh for a new list", () => {
    const rows = Array.from({ length: 200 }, (_, i) => ({ ...makeLead(i), website: `https://www.site${i}.example/` }));
    const props = tableProps({ rows });
    const hosts = vi.mocked(displayHost);
    hosts.mockClear();
    // Every row has a website of its own: a website worked out twice is a row worked out twice.
    const twice = () => {
      const seen = hosts.mock.calls.map((c) => c[0]);
      return seen.filter((w, i) => seen.indexOf(w) !== i);
    };
    const view = (p: LeadTableProps) => (
      <ToastProvider>
        <LeadTable {...p} />
      </ToastProvider>
    );
    const { rerender } = render(view(props));
    const keys = () => screen.getAllByTestId("lead-row").map((r) => r.dataset.key!);
    const first = keys();

    rerender(view({ ...props }));
    rerender(view({ ...props, selected: new Set([rows[3].key]) }));
    expect(screen.getByRole("checkbox", { name: `Select ${rows[3].name}` })).toBeChecked();
    const scroller = screen.getByTestId("lead-table");
    scroller.scrollTop = 30 * ROW_HEIGHT;
    fireEvent.scroll(scroller);
    expect(keys().filter((k) => !first.includes(k)).length).toBeGreaterThan(10);
    expect(twice()).toEqual([]);

    hosts.mockClear();
    rerender(view({ ...props, version: props.list.replace(rows.map((r) => ({ ...r }))) }));
    expect(hosts).toHaveBeenCalledTimes(keys().length);
  });

  it("opens a lead by its row but not by its tick box, email or channel badge", async () => {
    const row = lead({ socials: { whatsapp: "+27 (21) 555-0101" } });
    const p = table({ rows: [row] });
    const r = screen.getByTestId("lead-row");
    fireEvent.click(within(r).getByRole("checkbox"));
    fireEvent.click(within(r).getByTitle("Click to copy"));
    fireEvent.click(within(r).getByTitle("WhatsApp: +27 (21) 555-0101"));
    expect(p.onOpen).not.toHaveBeenCalled();
    expect(p.onToggle).toHaveBeenCalledWith("k1");
    await act(async () => undefined);
    expect(fake.calls.find((c) => c.name === "open_url")?.args).toEqual({ url: "https://wa.me/27215550101" });
    expect(fake.calls.find((c) => c.name === "clipboard_write")?.args).toEqual({ text: row.email });
    expect(screen.getByRole("status").textContent).toBe(`Copied ${row.email}`);
    fireEvent.click(within(r).getAllByRole("cell")[8]);
    expect(p.onOpen).toHaveBeenCalledWith(row);
  });

  it("says nothing when the clipboard refuses", async () => {
    fake.fail("op:clipboard_write", "denied");
    table();
    fireEvent.click(screen.getByTitle("Click to copy"));
    await act(async () => undefined);
    expect(screen.queryByRole("status")).toBeNull();
  });

  it.each([
    ["Score", "lead_score"],
    ["Rating", "review_count"],
    ["Business", "name"],
  ])("the %s header sorts by %s; Phone and Channels do not sort", (name, key) => {
    const p = table();
    fireEvent.click(within(header(new RegExp(name))).getAllByRole("button")[0]);
    expect(p.onSort).toHaveBeenCalledWith(key);
    for (const h of [/Phone/, /Channels/]) expect(within(header(h)).getAllByRole("button")[0]).toBeDisabled();
  });
});

describe("under the loading cover", () => {
  // jsdom keeps no focus or presses out of an inert subtree; the browser journeys press Tab and
  // Space there. What this checks is that every row control is inside one, and only while the
  // cover is up.
  it.each([
    ["loading", true, true],
    ["shown", false, false],
  ])("the rows held while %s are inert: %s", (_label, loading, inert) => {
    const rows = Array.from({ length: 30 }, (_, i) => makeLead(i));
    table({ rows, loading });
    const ticks = screen.getAllByRole("checkbox", { name: /^Select (?!all)/, hidden: true });
    expect(ticks.length).toBeGreaterThan(0);
    for (const t of ticks) expect(t.closest("[inert]") !== null).toBe(inert);
    // The header stays reachable: the sort and filter buttons work on the list asked for.
    expect(screen.getByRole("checkbox", { name: "Select all" }).closest("[inert]")).toBeNull();
  });
});

describe("cells", () => {
  const checked = "2026-03-01T12:00:00Z";
  it.each<[string, Partial<PlaceRow>, boolean, string]>([
    ["an e-mail and two others", { email: "a@x.co", emails: ["a@x.co", "b@x.co", "c@x.co"] }, false, "a@x.co+2"],
    ["checked, word found but no address", { email: "", enriched_at: checked, enrich_status: "found" }, false, "None found"],
    ["checked, no word", { email: "", enriched_at: checked, enrich_status: null }, false, "None found"],
    ["checked, blocked", { email: "", enriched_at: checked, enrich_status: "blocked" }, false, "Site blocks checks"],
    ["checked, unreachable", { email: "", enriched_at: checked, enrich_status: "unreachable" }, false, "Site unreachable"],
    ["checked, social page", { email: "", enriched_at: checked, enrich_status: "social_only" }, false, "Social page only"],
    ["unchecked while a check runs", { email: "", enriched_at: null }, true, " Looking…"],
    ["unchecked", { email: "", enriched_at: null }, false, "Not checked"],
    ["no website", { email: "", website: "", enriched_at: null }, true, "-"],
  ])("email cell: %s", (_label, over, enriching, text) => {
    table({ rows: [lead(over)], enriching });
    expect(within(screen.getByTestId("lead-row")).getAllByRole("cell")[5].textContent).toBe(text);
  });

  it.each<[Partial<PlaceRow>, string]>([
    [{ rating: 4, review_count: null }, "4.0(0)"],
    [{ rating: 4.46, review_count: 1234 }, `4.5(${(1234).toLocaleString()})`],
    [{ rating: null, review_count: 12 }, "-"],
  ])("rating cell %j reads %s", (over, text) => {
    table({ rows: [lead(over)] });
    expect(within(screen.getByTestId("lead-row")).getAllByRole("cell")[3].textContent).toBe(text);
  });

  it("shows the booking marker in the table and the reasons on the score", () => {
    table({
      rows: [lead({ socials: {}, signals: { analytics: false, meta_pixel: false, google_ads: false, booking: "Calendly" }, lead_score: 80, lead_reasons: ["Not mobile-friendly", "No HTTPS (browsers show 'Not secure')"] })],
    });
    const cells = within(screen.getByTestId("lead-row")).getAllByRole("cell");
    expect(within(cells[6]).getByTitle("Online booking: Calendly")).toBeInTheDocument();
    expect(within(cells[2]).getByText("80")).toHaveAttribute("title", "Not mobile-friendly\nNo HTTPS (browsers show 'Not secure')");
  });
});

describe("column filter popover", () => {
  it("applies with Enter, dropping a blank text and keeping the other facet", () => {
    const p = table();
    openFilter(/Business/);
    expect(within(popover()).getByRole("textbox", { name: "Business name" })).toHaveFocus();
    fireEvent.change(within(popover()).getByRole("textbox", { name: "Business name" }), { target: { value: "   " } });
    fireEvent.change(within(popover()).getByRole("textbox", { name: "Category" }), { target: { value: "dent" } });
    fireEvent.keyDown(within(popover()).getByRole("textbox", { name: "Category" }), { key: "Enter" });
    expect(p.onColumns).toHaveBeenCalledWith(["name", "category"], [{ col: "category", op: "contains", value: "dent" }]);
    expect(screen.queryByTestId("column-filter")).toBeNull();
  });

  it.each([
    ["Escape", () => fireEvent.keyDown(document, { key: "Escape" })],
    ["a press outside", () => fireEvent.mouseDown(document.body)],
    ["a window resize", () => fireEvent(window, new Event("resize"))],
    ["a second press on the button", () => openFilter(/Phone/)],
  ])("closes without applying on %s", (_label, close) => {
    const p = table();
    openFilter(/Phone/);
    fireEvent.change(within(popover()).getByRole("textbox", { name: "Phone" }), { target: { value: "021" } });
    close();
    expect(screen.queryByTestId("column-filter")).toBeNull();
    expect(p.onColumns).not.toHaveBeenCalled();
  });

  it("keeps its place 300 px from the right edge near the window's edge", () => {
    table();
    const button = within(header(/Status/)).getByRole("button", { name: "Filter this column" });
    vi.spyOn(button, "getBoundingClientRect").mockReturnValue({ left: window.innerWidth - 40, bottom: 100 } as DOMRect);
    fireEvent.click(button);
    expect(popover().style.left).toBe(`${window.innerWidth - 300}px`);
    expect(popover().style.top).toBe("104px");
  });

  it("a quick filter applies at once together with the group's other pending filter", () => {
    const p = table();
    openFilter(/Email/);
    fireEvent.click(within(popover()).getByLabelText("Site blocks checks"));
    fireEvent.click(within(popover()).getByRole("button", { name: "Gmail" }));
    expect(p.onColumns).toHaveBeenCalledWith(
      ["email", "email_check"],
      [
        { col: "email", op: "contains", value: "@gmail." },
        { col: "email_check", op: "any_of", values: ["blocked"] },
      ],
    );
  });

  it("Clear removes every filter of the group", () => {
    const columns: ColumnFilter[] = [
      { col: "email", op: "not_empty" },
      { col: "email_check", op: "any_of", values: ["found"] },
    ];
    const p = table({ columns });
    openFilter(/Email/);
    expect(within(popover()).getByLabelText("Email found")).toBeChecked();
    fireEvent.click(within(popover()).getByRole("button", { name: "Clear" }));
    expect(p.onColumns).toHaveBeenCalledWith(["email", "email_check"], []);
  });

  it("builds ranges and lists as the chips describe them", () => {
    const applied: ColumnFilter[][] = [];
    table({ onColumns: (_c, f) => applied.push(f) });
    openFilter(/Rating/);
    fireEvent.change(within(popover()).getByLabelText("Rating minimum"), { target: { value: "4.5" } });
    fireEvent.change(within(popover()).getByLabelText("Reviews minimum"), { target: { value: "10" } });
    fireEvent.change(within(popover()).getByLabelText("Reviews maximum"), { target: { value: "100" } });
    fireEvent.change(within(popover()).getByLabelText("Reviews minimum"), { target: { value: "" } });
    fireEvent.change(within(popover()).getByLabelText("Reviews maximum"), { target: { value: "" } });
    fireEvent.click(within(popover()).getByRole("button", { name: "Apply" }));

    openFilter(/Channels/);
    fireEvent.click(within(popover()).getByLabelText("Facebook"));
    fireEvent.click(within(popover()).getByLabelText("WhatsApp"));
    expect(within(popover()).queryByText("Shows leads matching any ticked.")).toBeNull();
    fireEvent.click(within(popover()).getByRole("button", { name: "Apply" }));

    openFilter(/Status/);
    fireEvent.click(within(popover()).getByLabelText("Won"));
    fireEvent.click(within(popover()).getByLabelText("New"));
    expect(within(popover()).getByText("Shows leads matching any ticked.")).toBeInTheDocument();
    fireEvent.click(within(popover()).getByRole("button", { name: "Apply" }));

    expect(applied.map((fs) => fs.map(describeColumnFilter))).toEqual([
      ["Rating ≥ 4.5"],
      ["Has Facebook + WhatsApp"],
      ["Status: Won, New"],
    ]);
  });

  it("loses a text when the operator goes to 'is empty' and back", () => {
    const p = table();
    openFilter(/Address/);
    const box = () => within(popover()).getByRole("textbox", { name: "Address" });
    fireEvent.change(box(), { target: { value: "Main" } });
    const op = within(popover()).getByRole("combobox", { name: "Address operator" });
    fireEvent.change(op, { target: { value: "empty" } });
    expect(within(popover()).queryByRole("textbox")).toBeNull();
    fireEvent.change(op, { target: { value: "not_contains" } });
    expect(box()).toHaveValue("");
    fireEvent.click(within(popover()).getByRole("button", { name: "Apply" }));
    expect(p.onColumns).toHaveBeenCalledWith(["address"], []);
  });
});
