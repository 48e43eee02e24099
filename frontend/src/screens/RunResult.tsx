// The result of a run of the vellomar tool, and the doctor's report, as the projects screens show them.

import { Pill } from '../components/bits';
import type { CliRunReply } from '../lib/types';
import { configuredTools, doctorHint, fileStatusTone, resultLook, resultOutput, shownFiles, type DoctorReport } from './projectsModel';

export function ResultBlock({ run }: { run: CliRunReply }) {
  const look = resultLook(run);
  const output = resultOutput(run);
  return (
    <div class="result-block">
      <Pill tone={look.tone} wrap>
        {look.title}
      </Pill>
      <div class="cli-command mono">
        $ {run.command}
        {run.exitCode !== null && ` · exit ${run.exitCode}`}
      </div>
      {output !== '' && <pre class="pre">{output}</pre>}
    </div>
  );
}

export function DoctorCard({ report }: { report: DoctorReport }) {
  const tools = configuredTools(report);
  return (
    <section class="card wide-card" aria-label="Doctor">
      <div class="card-head">
        <h2 class="card-title">Doctor</h2>
        <span class="row-sub">{doctorHint(report)}</span>
      </div>
      {tools.length === 0 && <p class="muted">No tool is configured or detected here.</p>}
      {tools.map((tool) => (
        <div class="doctor-tool" key={tool.name || tool.toolName}>
          <div class="doctor-tool-head">
            <span class="row-name">{tool.toolName}</span>
            <Pill tone={tool.enabled ? 'ok' : 'muted'}>{tool.enabled ? 'Enabled' : 'Detected, not enabled'}</Pill>
            <span class="grow" />
            <span class="row-sub mono">
              {tool.loadedCount} loaded · ~{tool.loadedTokens} tokens
            </span>
          </div>
          {shownFiles(tool).map((file, i) => (
            <div class="doctor-file" key={i}>
              <span class="mono grow min0 wrap">{file.paths.length ? file.paths.join(', ') : file.pattern}</span>
              {file.shadowed && <Pill tone="muted">Outranked</Pill>}
              <Pill tone={fileStatusTone(file.status)}>{file.status}</Pill>
              {file.loaded && <span class="row-sub mono">~{file.tokens}</span>}
            </div>
          ))}
        </div>
      ))}
      {report.warnings.length > 0 && (
        <>
          <h3 class="label">Warnings</h3>
          {report.warnings.map((w, i) => (
            <div class="warn-bubble" key={i}>
              <span class="mono">{w.code}</span> {w.message}
            </div>
          ))}
        </>
      )}
    </section>
  );
}
