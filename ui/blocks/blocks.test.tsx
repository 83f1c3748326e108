import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useEffect, useState } from "react";
import { Button, FilterChip, Modal, ProgressBar, TextInput, ToastProvider, useToast, type ShowToast } from ".";

describe("toasts", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  let show: ShowToast = () => undefined;
  function Grab() {
    show = useToast();
    return null;
  }
  const texts = () => screen.queryAllByText(/^(E1|E2|I1)$/).map((e) => e.textContent);

  it("keeps errors 7 s and infos 3.5 s, each from its own start, newest last", () => {
    render(
      <ToastProvider>
        <Grab />
      </ToastProvider>,
    );
    act(() => show("E1", "error"));
    act(() => vi.advanceTimersByTime(500));
    act(() => show("I1"));
    act(() => vi.advanceTimersByTime(500));
    act(() => show("E2", "error"));
    expect(texts()).toEqual(["E1", "I1", "E2"]);
    expect(screen.getByText("E1")).toHaveAttribute("role", "alert");
    expect(screen.getByText("I1")).toHaveAttribute("role", "status");

    act(() => vi.advanceTimersByTime(2999)); // t = 3999: info still up for 1 ms
    expect(texts()).toEqual(["E1", "I1", "E2"]);
    act(() => vi.advanceTimersByTime(1)); // t = 4000
    expect(texts()).toEqual(["E1", "E2"]);
    act(() => vi.advanceTimersByTime(3000)); // t = 7000
    expect(texts()).toEqual(["E2"]);
    act(() => vi.advanceTimersByTime(1000)); // t = 8000
    expect(texts()).toEqual([]);
  });

  it("does nothing outside a provider", () => {
    function Lone() {
      const toast = useToast();
      useEffect(() => toast("hello"), [toast]);
      return null;
    }
    render(<Lone />);
    expect(screen.queryByText("hello")).toBeNull();
  });

  it("renders a toast text as text, never as markup", () => {
    render(
      <ToastProvider>
        <Grab />
      </ToastProvider>,
    );
    act(() => show("<b>bold</b>", "error"));
    expect(screen.getByText("<b>bold</b>")).toBeInTheDocument();
    expect(document.querySelector("b")).toBeNull();
  });
});

describe("Modal", () => {
  function Harness({ onClose }: { onClose: () => void }) {
    const [open, setOpen] = useState(true);
    return (
      <>
        <Modal
          open={open}
          title="New search"
          onClose={() => {
            onClose();
            setOpen(false);
          }}
        >
          <TextInput aria-label="field" />
        </Modal>
        <button onClick={() => setOpen(true)}>reopen</button>
      </>
    );
  }

  it.each([
    ["the close button", () => fireEvent.click(screen.getByRole("button", { name: "Close" })), 1],
    ["a press on the backdrop", () => fireEvent.mouseDown(screen.getByRole("dialog").parentElement!), 1],
    ["Escape in a text field", () => fireEvent.keyDown(screen.getByLabelText("field"), { key: "Escape" }), 1],
    [
      "a press inside the panel released over the backdrop",
      () => {
        fireEvent.mouseDown(screen.getByLabelText("field"));
        fireEvent.mouseUp(screen.getByRole("dialog").parentElement!);
        fireEvent.click(screen.getByRole("dialog").parentElement!);
      },
      0,
    ],
    ["another key", () => fireEvent.keyDown(window, { key: "Enter" }), 0],
  ])("closes on %s: %i", (_label, act_, closes) => {
    const onClose = vi.fn();
    render(<Harness onClose={onClose} />);
    act_();
    expect(onClose).toHaveBeenCalledTimes(closes);
    expect(screen.queryByRole("dialog") === null).toBe(closes === 1);
  });

  it("renders nothing while closed and drops the Escape listener", () => {
    const onClose = vi.fn();
    render(
      <Modal open={false} title="T" onClose={onClose}>
        body
      </Modal>,
    );
    expect(screen.queryByText("body")).toBeNull();
    fireEvent.keyDown(window, { key: "Escape" });
    expect(onClose).not.toHaveBeenCalled();
  });
});

describe("ProgressBar", () => {
  it.each([
    [1.7, "100%"],
    [-0.2, "0%"],
    [0, "0%"],
    [0.25, "25%"],
  ])("value %d fills %s", (value, width) => {
    const { container } = render(<ProgressBar value={value} />);
    const bar = container.querySelector("[role=progressbar] > div") as HTMLElement;
    expect(bar.style.width).toBe(width);
    expect(bar).not.toHaveAttribute("data-indeterminate");
  });

  it("shows the moving bar for an unknown value", () => {
    const { container } = render(<ProgressBar value={null} />);
    expect(container.querySelector("[data-indeterminate]")).not.toBeNull();
  });
});

describe("FilterChip and Button", () => {
  it.each([
    [0, "With email0"],
    [undefined, "With email"],
  ])("chip with count %j reads %j", (count, text) => {
    render(
      <FilterChip active={false} onClick={() => undefined} count={count}>
        With email
      </FilterChip>,
    );
    expect(screen.getByRole("button").textContent).toBe(text);
  });

  it("submits its form without a type and ignores clicks while disabled", () => {
    const submit = vi.fn((e: React.FormEvent) => e.preventDefault());
    const click = vi.fn();
    render(
      <form onSubmit={submit}>
        <Button>Go</Button>
        <Button disabled onClick={click}>
          Off
        </Button>
      </form>,
    );
    fireEvent.click(screen.getByText("Go"));
    fireEvent.click(screen.getByText("Off"));
    expect(submit).toHaveBeenCalledTimes(1);
    expect(click).not.toHaveBeenCalled();
  });
});
