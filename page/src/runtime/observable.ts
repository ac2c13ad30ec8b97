// The page's unit of shared state. Subscribers hear about a write only when
// the new value is a different object, so reducers that answer the same
// object for "no change" cost their subscribers nothing.

export interface Observable<T> {
  get(): T;
  set(value: T): void;
  subscribe(listener: (value: T) => void): () => void;
}

export function observable<T>(initial: T): Observable<T> {
  let value = initial;
  let listeners: Array<(value: T) => void> = [];
  return {
    get: () => value,
    set(next: T) {
      if (Object.is(next, value)) return;
      value = next;
      // Walk a copy: listeners may unsubscribe (or subscribe) while told.
      for (const listener of listeners.slice()) listener(next);
    },
    subscribe(listener) {
      listeners.push(listener);
      return () => {
        listeners = listeners.filter((l) => l !== listener);
      };
    },
  };
}
