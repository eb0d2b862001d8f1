// A page's use of the client, type-checked against web/tgm.d.ts in strict mode: the
// declarations must describe what a site developer writes.
import {
  BridgeUnavailableError,
  connect,
  ConnectReason,
  ErrorCode,
  GameManagerError,
  GameStatus,
  splitGameList,
} from "../../web/tgm.js";

export async function page(): Promise<void> {
  let gm;
  try {
    gm = await connect({ productId: "demo", port: 47617, timeout: 2000 });
  } catch (e) {
    if (e instanceof BridgeUnavailableError) {
      const advice: string = e.message;
      const retry: boolean = e.reason === ConnectReason.BrowserBlocked || e.reason === "agent-missing";
      console.log(e.url, e.detail, e.code, advice, retry);
    }
    return;
  }
  const control: string = gm.hello.control;
  gm.addEventListener("OnDownloadUpdate", (e) => {
    const percent: number = (e.detail.bytesDownloaded * 100) / e.detail.bytesTotal;
    console.log(e.detail.gameID, percent);
  });
  gm.addEventListener("OnError", async (e) => {
    const text: string = await gm.GetErrorMessage(e.detail.errorCode);
    console.log(e.detail.errorCode === ErrorCode.SecurityCheck, text);
  });
  gm.addEventListener("close", (e) => console.log(e.detail.code, e.detail.reason));

  for (const id of splitGameList(await gm.GetAvailableGames())) {
    if ((await gm.GetGameStatus(id)) !== GameStatus.Installed) {
      const started: boolean = await gm.InstallGame(id, true);
      console.log(started);
    } else {
      const tokens: string = await gm.GetTokenValue(id);
      await gm.SetTokenEnabled(id, true);
      console.log(tokens, await gm.LaunchGameParams(id, "--score 1", true));
    }
  }
  const product: string | null = await gm.productid;
  gm.productid = "demo";
  await gm.setProductid(product);
  const stored: string | null = await gm.GetUserData("theme");
  console.log(control, stored, await gm.CancelOperation(), await gm.call("GetControlVersion"));
  try {
    await gm.DeleteGame("sample");
  } catch (e) {
    if (e instanceof GameManagerError) console.log(e.member, e.hr, e.errorCode, e.code);
  }
  gm.close();
}
