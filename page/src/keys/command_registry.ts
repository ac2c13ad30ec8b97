// The window's table of named page commands, in registration order.

export interface Command {
  id: string;
  title?: string;
  run: (arg?: unknown) => unknown;
}

export class CommandRegistry {
  private records = new Map<string, Command>();

  register(command: Command): () => void {
    // Map.set on an existing key keeps the key's first position.
    this.records.set(command.id, command);
    return () => {
      if (this.records.get(command.id) === command) this.records.delete(command.id);
    };
  }

  has(id: string): boolean { return this.records.has(id); }

  get(id: string): Command | undefined { return this.records.get(id); }

  list(): Command[] { return [...this.records.values()]; }

  // Answers what the command's run answered (a promise for one that goes on).
  execute(id: string, arg?: unknown): unknown {
    return this.records.get(id)?.run(arg);
  }

  dispose(): void { this.records.clear(); }
}
