import { ConfirmDialog } from '../components/Dialogs';
import { errorText } from '../lib/errors';
import type { ProjectRef } from '../lib/types';
import { saveGuardedList } from '../state/guarded';
import { closeSheets } from '../state/sheets';
import { showToast } from '../state/toast';

export function StopGuardingDialog({ project }: { project: ProjectRef }) {
  const confirm = () => {
    closeSheets();
    saveGuardedList((list) => list.filter((p) => p !== project.path)).then(
      () => showToast(`${project.name} is no longer guarded`),
      (error) => showToast(errorText(error)),
    );
  };
  return (
    <ConfirmDialog
      title={`Stop guarding ${project.name}?`}
      body="It leaves Overview, and Pro stops watching its sessions. Nothing in the folder changes, and you can add it back any time."
      confirmLabel="Stop guarding"
      onConfirm={confirm}
      onCancel={closeSheets}
    />
  );
}
