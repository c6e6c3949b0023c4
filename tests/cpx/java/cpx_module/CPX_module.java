package cpx_module;

/**
 * The Java face of the credential-profile module: native methods of
 * libCPX_module64.so. References travel as decimal texts; the module converts
 * them through string2ref and ref2string. Calls must be serialised by the
 * caller, as the module keeps one table without a lock.
 */
public class CPX_module {
    static {
        System.loadLibrary("CPX_module64");
    }

    public native String CPX_Initialize(String poolName) throws Exception;
    public native String CPX_Create(String poolName) throws Exception;
    public native String CPX_GetVersion(String reference) throws Exception;
    public native String CPX_GetAddress(String reference) throws Exception;
    public native String[] CPX_GetAccessInfo(String reference, String clusterAddress) throws Exception;
    public native void CPX_SetAccessInfo(String reference, String userName, String secret, String clusterAddress)
        throws Exception;
    public native void CPX_DeleteAccessInfo(String reference, String clusterAddress) throws Exception;
    public native void CPX_Update(String reference) throws Exception;
    public native void CPX_Delete(String reference) throws Exception;
    public native void CPX_Close(String reference) throws Exception;

    public long string2ref(String reference) {
        return Long.parseLong(reference);
    }

    public String ref2string(long reference) {
        return Long.toString(reference);
    }
}
