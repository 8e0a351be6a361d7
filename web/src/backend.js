// How the page reaches the books: the api() call with its retries and
// error handling, the background-job wrapper, the change counter, and the
// identifier parser. Served as /backend.js and shared by both pages as
// window.KestaShared.backend; import it as "./backend.js" anywhere.
//
// A shared cloud company will route calls through a planner here; only the
// local API exists so far.

export {
  api, apiJob, configureApi, setSharedCompany, changeCounter, lastApiError, errorMessage,
  SYNC_RETRY_DELAY_MS, SYNC_RETRY_LIMIT, JOB_POLL_MS,
} from "./lib/api.js";
export { parseId } from "./lib/ids.js";
export { KEYS, storageGet, storageSet, storageGetJson, storageSetJson } from "./lib/storage.js";
