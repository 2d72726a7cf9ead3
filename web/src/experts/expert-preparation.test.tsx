import { fireEvent, render, screen, within } from "@solidjs/testing-library";
import { createSignal } from "solid-js";
import { describe, expect, it, vi } from "vitest";
import { installFakeBridge } from "../shell/fake-bridge";
import { INVALID_EXPERT, UNSUPPORTED_CATALOGUE, validateExpertCatalog } from "./expert-catalogue";
import {
  createExpertPreparation,
  ExpertPreparationScreen,
  PREPARATION_FAILED,
  PREPARATION_RETRY_PAUSES_MS,
  type PreparationStatus,
} from "./expert-preparation";
import { ApiError } from "./service-request";
import { getUser, UNTRUSTED_CONNECTION_TEXT, UntrustedConnectionError } from "../account/api-client";
import { forgetServiceAway } from "../account/service-away";

const entry = (overrides: object = {}) => ({
  id: 1,
  name: "ppt",
  version: "1.0.0",
  display_name: "PPT设计师",
  description: "d",
  role_instructions: "r",
  icon_url: "",
  tags: ["t"],
  prompt_examples: ["p"],
  skill_package_urls: ["https://cdn.example/ppt.zip"],
  ...overrides,
});

describe("catalogue check", () => {
  it.each([
    [
      "129 entries",
      { experts: Array.from({ length: 129 }, (_, i) => entry({ name: `e${i}` })) },
      UNSUPPORTED_CATALOGUE,
    ],
    ["no expert list", { items: [] }, UNSUPPORTED_CATALOGUE],
    [
      "an http icon on the second entry",
      { experts: [entry(), entry({ name: "b", icon_url: "http://cdn.example/i.png" })] },
      INVALID_EXPERT,
    ],
    ["a repeated name", { experts: [entry(), entry()] }, INVALID_EXPERT],
    [
      "a package address with a user",
      { experts: [entry({ skill_package_urls: ["https://u:p@cdn.example/a.zip"] })] },
      INVALID_EXPERT,
    ],
    [
      "the same package twice",
      { experts: [entry({ skill_package_urls: ["https://a.example/x", "https://a.example/x"] })] },
      INVALID_EXPERT,
    ],
  ])("fails on %s", (_name, answer, text) => {
    expect(() => validateExpertCatalog(answer)).toThrow(text);
  });

  it("maps a passing entry to the catalogue form", () => {
    expect(validateExpertCatalog({ experts: [entry()] }).experts).toEqual([
      {
        id: "ppt",
        name: "PPT设计师",
        version: "1.0.0",
        icon_url: "",
        description: "d",
        role_instructions: "r",
        tags: ["t"],
        example_prompts: [{ id: "prompt-0", text: "p" }],
        skill_package_urls: ["https://cdn.example/ppt.zip"],
        model: null,
      },
    ]);
  });
});

describe("start-up preparation", () => {
  it("with no network hands null to the native side, which answers with its installed catalogue", async () => {
    const fake = installFakeBridge(async () => [{ id: "installed" }]);
    const preparation = createExpertPreparation(
      () => "token",
      async () => {
        throw new TypeError("Failed to fetch");
      },
    );
    await preparation.prepare();
    expect(fake.bridge.invoke).toHaveBeenCalledWith("morvanta_prepare_expert_skills", { experts: null });
    expect(preparation.status()).toBe("ready");
    expect(preparation.catalog()?.experts).toEqual([{ id: "installed" }]);
  });

  it.each([
    [
      "a service refusal shows the service's words",
      new ApiError("登录已过期，请重新登录", 401),
      "登录已过期，请重新登录",
    ],
    ["a server fault shows the generic words", new ApiError("服务端异常，请稍候重试", 502), PREPARATION_FAILED],
  ])("%s when the native side has nothing to fall back on", async (_name, failure, text) => {
    installFakeBridge(async () => {
      throw new Error("no installed catalogue");
    });
    const preparation = createExpertPreparation(
      () => "token",
      async () => {
        throw failure;
      },
    );
    await expect(preparation.prepare()).rejects.toThrow(text);
    expect(preparation.error()).toBe(text);
  });

  it.each([
    ["with an installed catalogue it is ready at once", async () => [{ id: "installed" }], null],
    [
      "with none it says why the service could not be reached",
      async () => {
        throw new Error("no installed catalogue");
      },
      UNTRUSTED_CONNECTION_TEXT,
    ],
  ])("a service found away at this start is not asked for the catalogue: %s", async (_name, native, text) => {
    const fake = installFakeBridge(native);
    const fetchCatalogue = vi.fn(async () => ({ experts: [entry()] }));
    const away = new UntrustedConnectionError("untrusted certificate for url (https://svc.test/api/users)");
    const preparation = createExpertPreparation(
      () => "token",
      fetchCatalogue,
      () => away,
    );
    const prepared = await preparation.prepare().then(
      () => null,
      (e: Error) => e.message,
    );
    expect(fetchCatalogue).not.toHaveBeenCalled();
    expect(fake.bridge.invoke).toHaveBeenCalledWith("morvanta_prepare_expert_skills", { experts: null });
    expect(prepared).toBe(text);
    expect(preparation.status()).toBe(text === null ? "ready" : "error");
  });

  it("a user-record request that got no answer spares the preparation's catalogue request; a retry asks again", async () => {
    vi.stubGlobal("__VELQUOR_DEPLOYMENT__", { service_api_base: "https://svc.test/api" });
    let away = true;
    const asked: string[] = [];
    const body = new TextEncoder().encode(JSON.stringify({ experts: [entry()] }));
    // The window's road: the shell's HTTP plugin, then the native preparation.
    installFakeBridge(async (name, args) => {
      const a = args as { clientConfig?: { url: string }; experts?: unknown[] | null };
      if (name === "plugin:http|fetch") {
        asked.push(new URL(a.clientConfig!.url).pathname);
        return 1;
      }
      if (name === "plugin:http|fetch_send") {
        if (away) throw new Error("error sending request for url (https://svc.test/api/users): Timeout was reached");
        return { status: 200, statusText: "OK", url: "", headers: [], rid: 2 };
      }
      if (name === "plugin:http|fetch_read_body") return body;
      if (name === "morvanta_prepare_expert_skills") return a.experts ?? [{ id: "installed" }];
      return null;
    });
    try {
      forgetServiceAway();
      await getUser("token").catch(() => {});
      const preparation = createExpertPreparation(() => "token");
      await preparation.prepare();
      expect(asked).toEqual(["/api/users"]);
      expect(preparation.catalog()?.experts).toEqual([{ id: "installed" }]);

      away = false;
      forgetServiceAway();
      await preparation.prepare();
      expect(asked).toEqual(["/api/users", "/api/experts"]);
      expect(preparation.catalog()?.experts.map((e) => e.id)).toEqual(["ppt"]);
    } finally {
      vi.unstubAllGlobals();
      forgetServiceAway();
    }
  });

  it("a failed preparation shows its screen, and 重试 recovers", async () => {
    let offline = true;
    installFakeBridge(async (_name, args) => {
      if (offline) throw new Error("download failed");
      return (args as { experts: unknown[] }).experts;
    });
    const preparation = createExpertPreparation(
      () => "token",
      async () => ({ experts: [entry()] }),
    );
    const retry = vi.fn(() => void preparation.prepare().catch(() => {}));
    render(() => (
      <ExpertPreparationScreen status={preparation.status()} error={preparation.error()} onRetry={retry}>
        <p>main view</p>
      </ExpertPreparationScreen>
    ));
    await preparation.prepare().catch(() => {});
    expect(screen.getByRole("region", { name: "应用启动准备" })).toBeTruthy();
    expect(screen.getByText("启动准备未完成")).toBeTruthy();
    expect(screen.getByRole("alert").textContent).toBe(PREPARATION_FAILED);
    expect(screen.queryByText("main view")).toBeNull();
    offline = false;
    fireEvent.click(screen.getByRole("button", { name: "重试" }));
    expect(await screen.findByText("main view")).toBeTruthy();
    expect(preparation.catalog()?.experts.map((e) => e.id)).toEqual(["ppt"]);
  });

  it("a failed preparation is tried again by itself, after growing pauses and when the network is back", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    try {
      const [status, setStatus] = createSignal<"loading" | "error" | "ready">("error");
      const retry = vi.fn();
      render(() => (
        <ExpertPreparationScreen status={status()} error="启动准备失败，请检查网络后重试" onRetry={retry}>
          <p>main view</p>
        </ExpertPreparationScreen>
      ));
      const fail = () => {
        setStatus("loading");
        setStatus("error");
      };
      for (const pause of PREPARATION_RETRY_PAUSES_MS.concat(PREPARATION_RETRY_PAUSES_MS.at(-1)!)) {
        vi.advanceTimersByTime(pause - 1);
        const before = retry.mock.calls.length;
        vi.advanceTimersByTime(1);
        expect(retry).toHaveBeenCalledTimes(before + 1);
        fail();
      }
      // The network is back: at once, and only once for that failure.
      const before = retry.mock.calls.length;
      window.dispatchEvent(new Event("online"));
      expect(retry).toHaveBeenCalledTimes(before + 1);
      setStatus("loading");
      window.dispatchEvent(new Event("online"));
      vi.advanceTimersByTime(60_000);
      expect(retry).toHaveBeenCalledTimes(before + 1);
      // Once ready, a later preparation runs behind the page and its starter tells its failure.
      setStatus("ready");
      setStatus("error");
      vi.advanceTimersByTime(60_000);
      expect(retry).toHaveBeenCalledTimes(before + 1);
    } finally {
      vi.useRealTimers();
    }
  });

  it("a retry runs behind the screen: the page is not built while the engine starts again", async () => {
    const [status, setStatus] = createSignal<PreparationStatus>("idle");
    let built = 0;
    const View = () => {
      built += 1;
      return <p>main view</p>;
    };
    const { container } = render(() => (
      <ExpertPreparationScreen status={status()} error={PREPARATION_FAILED} onRetry={() => {}}>
        <View />
      </ExpertPreparationScreen>
    ));
    setStatus("loading");
    setStatus("error");
    built = 0;
    for (const next of ["idle", "loading", "error", "idle", "loading"] as const) {
      setStatus(next);
      expect(within(container).getByRole("region", { name: "应用启动准备" }), next).toBeTruthy();
      expect(within(container).queryByText("main view"), next).toBeNull();
    }
    expect(within(container).getByText("正在准备专家能力…")).toBeTruthy();
    expect(built).toBe(0);
    setStatus("ready");
    expect(within(container).getByText("main view")).toBeTruthy();
  });

  it("a later preparation (an engine started again) runs behind the page, which is neither replaced nor built again", async () => {
    const [status, setStatus] = createSignal<PreparationStatus>("loading");
    let built = 0;
    const View = () => {
      built += 1;
      return <p>main view</p>;
    };
    const { container } = render(() => (
      <ExpertPreparationScreen status={status()} error={null} onRetry={() => {}}>
        <View />
      </ExpertPreparationScreen>
    ));
    expect(within(container).getByRole("region", { name: "应用启动准备" })).toBeTruthy();
    setStatus("ready");
    expect(within(container).getByText("main view")).toBeTruthy();
    for (const next of ["idle", "loading", "error", "ready"] as const) {
      setStatus(next);
      expect(within(container).queryByRole("region", { name: "应用启动准备" }), next).toBeNull();
      expect(within(container).getByText("main view")).toBeTruthy();
    }
    expect(built).toBe(1);
  });

  it("a restart during a preparation drops it without touching the state", async () => {
    installFakeBridge(async () => []);
    const [token] = createSignal("token");
    let release!: (value: unknown) => void;
    const preparation = createExpertPreparation(
      token,
      (_t, signal) =>
        new Promise((resolve, reject) => {
          release = resolve;
          signal.addEventListener("abort", () => reject(new DOMException("aborted", "AbortError")));
        }),
    );
    const first = preparation.prepare();
    preparation.reset();
    await expect(first).rejects.toThrow("aborted");
    expect(preparation.status()).toBe("idle");
    expect(preparation.error()).toBeNull();
    release({ experts: [] });
  });
});
