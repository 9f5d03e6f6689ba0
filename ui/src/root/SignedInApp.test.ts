import { describe, expect, it } from 'vitest';
import { scopeKey } from './SignedInApp';

describe('the app root', () => {
  it('keys the scope by person and organisation', () => {
    expect(scopeKey(null, null)).toBe('signed-out:no-org');
    expect(scopeKey('u1', 'o1')).toBe('u1:o1');
  });
});
