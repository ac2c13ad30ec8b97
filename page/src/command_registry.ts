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

  execute(id: string, arg?: unknown): void {
    const c = this.records.get(id);
    if (c) c.run(arg);
  }

  dispose(): void { this.records.clear(); }
}
