import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { AppController } from '../state/controller';
import { AppProvider } from '../state/providers';
import { t } from '../i18n/texts';
import { mountReactHost } from '../testing/reactHost';
import { CreateOrganizationDialog } from './CreateOrganizationDialog';

const host = mountReactHost();
let calls: { name: string; args: unknown }[];
let answer: (name: string) => Promise<unknown>;
const controller = { showToast: vi.fn(), showErrorToast: vi.fn() };
const onCreated = vi.fn();

beforeEach(() => {
  calls = [];
  answer = () => Promise.resolve({ id: 'o9' });
  controller.showToast.mockClear();
  controller.showErrorToast.mockClear();
  onCreated.mockClear();
  window.__CORVELLA__ = {
    invoke: (name, args) => {
      calls.push({ name, args });
      return answer(name);
    },
    listen: () => Promise.resolve(() => {}),
  };
});
afterEach(() => {
  delete window.__CORVELLA__;
});

function render() {
  act(() =>
    host.root.render(
      <AppProvider controller={controller as unknown as AppController}>
        <CreateOrganizationDialog onClose={() => {}} onCreated={onCreated} />
      </AppProvider>,
    ),
  );
}

const field = (name: string) => host.element.ownerDocument.querySelector<HTMLInputElement>(`[data-field="${name}"]`)!;

function type(name: string, value: string) {
  const input = field(name);
  const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
  act(() => {
    setValue.call(input, value);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

// Each prefix in turn, as a person types the text.
function typeOut(name: string, text: string) {
  for (let i = 1; i <= text.length; i++) type(name, text.slice(0, i));
}

async function submit() {
  await act(async () => {
    document.querySelector<HTMLButtonElement>('[data-action="create-submit"]')!.click();
  });
}

const dialogError = () => document.querySelector('[data-dialog-error]')?.textContent ?? null;

describe('the create dialog', () => {
  it("derives the slug while it is untouched, keeps one of the person's own, and follows again once it is cleared", () => {
    render();
    typeOut('name', 'Zahnärzte & Partner');
    expect(field('slug').value).toBe('zahn-rzte-partner');
    type('slug', 'Eigene');
    expect(field('slug').value).toBe('eigene');
    typeOut('name', 'Zahnärzte & Partner Nord');
    expect(field('slug').value).toBe('eigene');
    type('slug', '');
    type('name', 'Praxis Süd');
    expect(field('slug').value).toBe('praxis-s-d');
  });

  it('refuses a name of one character after trimming, and sends nothing', async () => {
    render();
    type('name', '  A ');
    expect(document.querySelector('[data-field-error="name"]')!.textContent).toBe(t('organizations.orgNameTooShort'));
    await submit();
    expect(calls).toEqual([]);
  });

  it('sends the trimmed name and leaves an empty slug out', async () => {
    render();
    type('name', '  Praxis Nord  ');
    type('slug', '');
    await submit();
    expect(calls).toEqual([{ name: 'create_organization', args: { input: { name: 'Praxis Nord' } } }]);
    expect(controller.showToast).toHaveBeenCalledWith(t('organizations.orgCreated', { name: 'Praxis Nord' }));
    expect(onCreated).toHaveBeenCalledOnce();
  });

  it.each([
    [
      'a taken slug: in the dialog only',
      '{"code":"SUPABASE_ERROR","message":"Supabase error: slug already exists","details":null}',
      'organizations.organizationExists',
      false,
    ],
    ['any other failure: its message, also as a toast', '{"code":"NETWORK_ERROR","message":"Network error: timed out","details":null}', null, true],
  ])('%s', async (_, refusal, key, toast) => {
    answer = () => Promise.reject(refusal);
    render();
    type('name', 'Praxis Nord');
    await submit();
    const shown = key ? t(key) : 'Network error: timed out';
    expect(dialogError()).toBe(shown);
    expect(calls[0]).toEqual({ name: 'create_organization', args: { input: { name: 'Praxis Nord', slug: 'praxis-nord' } } });
    expect(controller.showErrorToast.mock.calls).toEqual(toast ? [[shown]] : []);
    expect(field('name').value).toBe('Praxis Nord');
    expect(onCreated).not.toHaveBeenCalled();
  });
});
