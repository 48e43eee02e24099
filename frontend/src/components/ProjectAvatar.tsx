// A project's avatar with the live mark, as the project list, a project's page and the live sessions draw it.

import { Avatar } from './bits';

export function ProjectAvatar({ name, live, size = 32 }: { name: string; live: boolean; size?: number }) {
  return (
    <span class={live ? 'avatar-wrap live' : 'avatar-wrap'}>
      <Avatar name={name} size={size} />
    </span>
  );
}
