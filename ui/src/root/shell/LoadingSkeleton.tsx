import type { Section } from '../../state';

const NAV_WIDTHS = [76, 56, 84, 48, 108, 64];
const LIST_WIDTHS = ['72%', '58%', '84%', '64%'];

const Bar = ({ width, height = 12 }: { width: string | number; height?: number }) => (
  <div className="animate-pulse rounded bg-gray-200" style={{ width, height }} />
);

function bodyKind(section: Section): string {
  switch (section) {
    case null:
    case 'new':
      return 'chat';
    case 'current-chat':
      return 'conversation';
    case 'chats':
      return 'list';
    case 'knowledge':
      return 'documents';
    case 'organizations':
      return 'organizations';
    case 'agents':
      return 'agents';
    default:
      return 'plain';
  }
}

// What stands in for the shell while the sign-in state is being read.
export function LoadingSkeleton({ section }: { section: Section }) {
  return (
    <div aria-busy="true" data-skeleton={bodyKind(section)} className="flex h-screen bg-white">
      <div className="hidden w-64 flex-col gap-4 border-r p-4 md:flex">
        <Bar width="60%" height={20} />
        <Bar width="80%" height={28} />
        {NAV_WIDTHS.map((w, i) => (
          <Bar key={`n${i}`} width={w} />
        ))}
        {[0, 1].map((g) => (
          <div key={g} className="flex flex-col gap-2 pt-2">
            {LIST_WIDTHS.map((w, i) => (
              <Bar key={i} width={w} />
            ))}
          </div>
        ))}
        <div className="mt-auto">
          <Bar width="70%" height={32} />
        </div>
      </div>
      <div className="flex flex-1 flex-col gap-4 p-8">
        <Bar width="40%" height={24} />
        <Bar width="90%" />
        <Bar width="75%" />
      </div>
    </div>
  );
}
