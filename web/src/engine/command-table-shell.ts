// For tests: a fake desktop shell whose commands answer from a table; a command that is not in
// the table fails as the shell fails an unknown command, and a thrown value is the command's error.
import { installFakeBridge } from "../shell/fake-bridge";

export type CommandAnswers = Record<string, (args: Record<string, unknown>) => unknown>;

export function installCommandTable(answers: CommandAnswers) {
  const fake = installFakeBridge(async (name, args) => {
    const answer = answers[name];
    if (!answer) throw new Error(`Command ${name} not found`);
    return answer((args ?? {}) as Record<string, unknown>);
  });
  const calls = (name: string) => fake.bridge.invoke.mock.calls.filter(([n]) => n === name).map(([, a]) => a);
  return { ...fake, calls };
}
