// Tickets for answers that may come back out of order: each request takes one, and only the newest
// ticket's answer is applied, so a slower answer to an older request cannot overwrite the state of
// the request now shown.
export class Generations {
  private newest = 0;

  next(): number {
    return ++this.newest;
  }

  isCurrent(ticket: number): boolean {
    return ticket === this.newest;
  }
}
