// The paid-feature store of one signed-in stretch, handed to the views below the provider.
import { createContext, type JSX, onCleanup, useContext } from "solid-js";
import { authStore } from "../account/auth-store";
import { PaidFeatureGateway } from "./paid-gateway";
import { createPaidFeatureStore, type PaidFeatureGatewayPort, type PaidFeatureStore } from "./paid-store";

const PaidFeatureContext = createContext<PaidFeatureStore>();

export interface PaidFeatureProviderProps {
  gateway?: PaidFeatureGatewayPort;
  getCreditUpgradeConfirmed?: () => boolean | null | undefined;
  markCreditUpgradeConfirmed?: () => Promise<void> | void;
  refreshUserInfo?: () => Promise<void> | void;
  /**
   * Takes over sending the credit-upgrade acknowledgement (whenever the service answers), so
   * that closing the notice never waits for the service.
   */
  handOverCreditUpgrade?: () => void;
  children?: JSX.Element;
}

export function PaidFeatureProvider(props: PaidFeatureProviderProps): JSX.Element {
  const store = createPaidFeatureStore({
    gateway:
      props.gateway ?? new PaidFeatureGateway({ getToken: authStore.getAccessToken, keptUser: authStore.userInfo }),
    getCreditUpgradeConfirmed: props.getCreditUpgradeConfirmed ?? authStore.creditUpgradeConfirmed,
    markCreditUpgradeConfirmed: props.markCreditUpgradeConfirmed ?? authStore.markCreditUpgradeConfirmed,
    refreshUserInfo: props.refreshUserInfo ?? authStore.refreshUserInfo,
    handOverCreditUpgrade: props.handOverCreditUpgrade,
  });
  onCleanup(store.dispose);
  return <PaidFeatureContext.Provider value={store}>{props.children}</PaidFeatureContext.Provider>;
}

export function usePaidFeature(): PaidFeatureStore {
  const store = useContext(PaidFeatureContext);
  if (!store) throw new Error("usePaidFeature must be used within a PaidFeatureProvider");
  return store;
}

/** The paid-feature store when a provider is above, else null (views that also render alone). */
export function useOptionalPaidFeature(): PaidFeatureStore | null {
  return useContext(PaidFeatureContext) ?? null;
}
