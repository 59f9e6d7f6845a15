// deploy/kubernetes against the Kubernetes API schemas (kubernetes-models, an
// npm development dependency), and the settings the service depends on.
// Run: node --test tests/e2e/kubernetes/manifests.test.mjs
import assert from "node:assert/strict";
import { readdirSync, readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";
import { parseAllDocuments } from "yaml";

const folder = join(dirname(fileURLToPath(import.meta.url)), "../../../deploy/kubernetes");

function manifests() {
  return readdirSync(folder)
    .filter((name) => name.endsWith(".yaml"))
    .flatMap((name) => parseAllDocuments(readFileSync(join(folder, name), "utf8")).map((doc) => doc.toJS()));
}

// The model class of a manifest: kubernetes-models/<group>/<version>/<Kind>
// ("v1" objects have no group).
async function modelOf(manifest) {
  const module = await import(`kubernetes-models/${manifest.apiVersion}/${manifest.kind}`);
  return module[manifest.kind];
}

// Throws with the schema's complaints when `manifest` does not conform.
async function validate(manifest) {
  const Model = await modelOf(manifest);
  new Model(manifest).validate();
}

function one(kind) {
  const found = manifests().filter((m) => m.kind === kind);
  assert.equal(found.length, 1, `one ${kind}`);
  return found[0];
}

test("every manifest conforms to its Kubernetes API schema", async () => {
  const all = manifests();
  assert.deepEqual(all.map((m) => m.kind).sort(), ["Deployment", "PodDisruptionBudget", "Secret", "Service"]);
  for (const manifest of all) await validate(manifest);
});

// The schemas check types and required fields; like the API server without
// strict field validation they let unknown fields pass.
test("the schemas refuse a broken Deployment", async (t) => {
  const broken = {
    "a string for a number": (d) => { d.spec.replicas = "three"; },
    "a container without a name": (d) => { delete d.spec.template.spec.containers[0].name; },
    "no selector": (d) => { delete d.spec.selector; },
    "a probe port that is neither a number nor a name": (d) => { d.spec.template.spec.containers[0].readinessProbe.httpGet.port = [9464]; },
    "a preStop pause of no length": (d) => { d.spec.template.spec.containers[0].lifecycle.preStop.sleep = {}; },
  };
  for (const [what, breakIt] of Object.entries(broken)) {
    await t.test(what, async () => {
      const deployment = structuredClone(one("Deployment"));
      breakIt(deployment);
      await assert.rejects(validate(deployment));
    });
  }
});

test("the Deployment probes the admin listener and stops within its grace", () => {
  const pod = one("Deployment").spec.template.spec;
  const container = pod.containers[0];
  const env = Object.fromEntries(container.env.map((e) => [e.name, e.value ?? e.valueFrom]));
  const adminPort = Number(env.ADMIN_ADDR.split(":").pop());
  assert.equal(container.readinessProbe.httpGet.path, "/readyz");
  assert.equal(container.readinessProbe.httpGet.port, adminPort);
  assert.equal(container.livenessProbe.httpGet.path, "/livez");
  assert.equal(container.livenessProbe.httpGet.port, adminPort);
  assert.equal(one("Deployment").spec.template.metadata.annotations["prometheus.io/port"], String(adminPort));
  // The kubelet's wait covers the preStop pause and the service's own grace.
  const pause = container.lifecycle.preStop.sleep.seconds;
  assert.ok(pod.terminationGracePeriodSeconds > pause + Number(env.SHUTDOWN_GRACE_SECONDS));
  assert.ok(one("Deployment").spec.replicas > one("PodDisruptionBudget").spec.minAvailable);
});

test("the Deployment runs unprivileged and takes its secrets from the Secret", () => {
  const pod = one("Deployment").spec.template.spec;
  const container = pod.containers[0];
  assert.equal(pod.securityContext.runAsNonRoot, true);
  assert.equal(container.securityContext.readOnlyRootFilesystem, true);
  assert.equal(container.securityContext.allowPrivilegeEscalation, false);
  assert.deepEqual(container.securityContext.capabilities.drop, ["ALL"]);
  const secret = one("Secret");
  for (const name of ["TOKEN_SIGNING_KEY", "DATABASE_DSN"]) {
    const ref = container.env.find((e) => e.name === name).valueFrom.secretKeyRef;
    assert.equal(ref.name, secret.metadata.name);
    assert.ok(ref.key in secret.stringData, `${name}: key ${ref.key} in the Secret`);
  }
  // Placeholders that an operator replaces, never a working value.
  for (const value of Object.values(secret.stringData)) assert.match(value, /REPLACE/);
});
