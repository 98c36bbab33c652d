// Prints one line per OpenCL device on this machine: "gpu", "cpu", "accelerator" or
// "other". No platform at all prints nothing. scripts/play.sh reads it to decide whether
// the engine should evaluate on the CPU alone. Exit code 0 unless the devices of a
// platform that exists cannot be listed (1).
#define CL_TARGET_OPENCL_VERSION 120
#include <CL/cl.h>

#include <cstdio>
#include <vector>

int main() {
    cl_uint platforms = 0;
    if (clGetPlatformIDs(0, nullptr, &platforms) != CL_SUCCESS || platforms == 0) {
        return 0;
    }
    std::vector<cl_platform_id> ids(platforms);
    if (clGetPlatformIDs(platforms, ids.data(), nullptr) != CL_SUCCESS) {
        return 1;
    }
    for (const cl_platform_id platform : ids) {
        cl_uint count = 0;
        if (clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, 0, nullptr, &count) != CL_SUCCESS || count == 0) {
            continue;
        }
        std::vector<cl_device_id> devices(count);
        if (clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, count, devices.data(), nullptr) != CL_SUCCESS) {
            return 1;
        }
        for (const cl_device_id device : devices) {
            cl_device_type type = 0;
            clGetDeviceInfo(device, CL_DEVICE_TYPE, sizeof(type), &type, nullptr);
            const char* kind = (type & CL_DEVICE_TYPE_GPU)           ? "gpu"
                               : (type & CL_DEVICE_TYPE_ACCELERATOR) ? "accelerator"
                               : (type & CL_DEVICE_TYPE_CPU)         ? "cpu"
                                                                     : "other";
            std::printf("%s\n", kind);
        }
    }
    return 0;
}
