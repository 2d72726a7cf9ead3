// Sends a prompt to a session through the bridge and answers once its turn has completed.
// Arguments: the session id, the prompt, the callback.
const [sessionId, prompt, done] = arguments;
const bridge = window.__VELQUOR_BRIDGE__;
let unlisten = () => {};
bridge
  .listen("morvanta-event", (event) => {
    const p = event.payload;
    if (p && p.conversationId === sessionId && p.msg && p.msg.type === "task_complete") {
      unlisten();
      done(true);
    }
  })
  .then((stop) => {
    unlisten = stop;
    return bridge.invoke("morvanta_send_message", { sessionId, parts: [{ type: "text", text: prompt }] });
  })
  .catch((error) => done(String(error)));
